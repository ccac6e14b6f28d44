// The app's records of the core's inventory: servers, customers, projects,
// services, settings and the generic operation result, each read from the
// core's JSON keys, and the requests that create, change and delete them.
// Readers follow HalvoRecordReader's rules; writers write exactly their keys,
// in order, unchecked: validation is the core's.
#pragma once

#include <cstdint>

#include <QString>
#include <QStringList>

#include "client/rpc/halvo_rpc_json.h"

// ---- readers ----------------------------------------------------------------

struct ServerDto {
    QString id;
    QString name;
    QString host;
    // Held as 64 bits here but as int in the server requests, so carrying a port over into a
    // request needs a narrowing conversion.
    std::int64_t port = 22;
    QString username;
    QString authType;
    // Tells that a secret is stored without carrying it: this record has no member for the secret
    // itself, so an edit form cannot be prefilled with it.
    bool hasAuthSecret = false;
    QString customerId;
    // Names of the customer and project arrive beside their ids for reading; the server requests
    // send the ids alone.
    QString customerName;
    QString projectId;
    QString projectName;
    QString environment;
    bool monitorEnabled = false;
    QStringList tags;
    QString note;

    static ServerDto fromJson(const HalvoJson& json);
    // Compares every member, including the names and tags, and picks up new members by itself. Two
    // records with the same id but different notes are therefore unequal.
    bool operator==(const ServerDto&) const = default;
};

// Member order is part of the contract here, since fromJson fills the struct by position;
// reordering the texts would shift values without a compile error.
struct CustomerDto {
    QString id;
    QString name;
    QString contact;
    QString note;

    static CustomerDto fromJson(const HalvoJson& json);
    bool operator==(const CustomerDto&) const = default;
};

// Also filled by position, so its five members must keep the order of the reads in fromJson.
struct ProjectDto {
    QString id;
    QString customerId;
    QString customerName;
    QString name;
    QString description;

    static ProjectDto fromJson(const HalvoJson& json);
    bool operator==(const ProjectDto&) const = default;
};

struct ServiceDto {
    QString id;
    QString serverId;
    QString serverName;
    QString name;
    QString type;
    // The same 0 is passed by fromJson as its second argument, where ServerDto uses 22 in both
    // places.
    std::int64_t port = 0;
    QString deployPath;
    QString logPath;
    QString statusCommand;
    QString startCommand;
    QString stopCommand;
    QString restartCommand;
    QString note;

    static ServiceDto fromJson(const HalvoJson& json);
    bool operator==(const ServiceDto&) const = default;
};

// One setting as a key and a text value; a number or flag stored in it has to be parsed by whoever
// uses it.
struct AppSettingDto {
    QString key;
    QString value;
    QString updatedAt;

    static AppSettingDto fromJson(const HalvoJson& json);
    bool operator==(const AppSettingDto&) const = default;
};

// The reply of deletes and of shell writes, resizes and closes.
struct OperationResultDto {
    // Filled by position, in the order operation id, status, message.
    QString operationId;
    QString status;
    QString message;

    static OperationResultDto fromJson(const HalvoJson& json);
    bool operator==(const OperationResultDto&) const = default;
};

// ---- writers ----------------------------------------------------------------

struct CreateServerRequest {
    QString name;
    QString host;
    // Sent as it stands when the caller sets nothing, so an untouched request asks for port 22.
    int port = 22;
    QString username;
    QString authType;
    // The password or private key as entered; the core moves it into its vault.
    QString secret;
    QString customerId;
    QString projectId;
    QString environment;
    QStringList tags;
    QString note;
    bool monitorEnabled = false;

    HalvoJson toJson() const;
};

struct UpdateServerRequest {
    // Names the record to change; CreateServerRequest has no such member.
    QString id;
    QString name;
    QString host;
    int port = 22;
    QString username;
    QString authType;
    QString secret;
    // A separate flag because an empty secret alone does not say whether the stored one should go.
    // It is false unless the caller sets it.
    bool clearAuth = false;
    QString customerId;
    QString projectId;
    QString environment;
    QStringList tags;
    QString note;
    bool monitorEnabled = false;

    HalvoJson toJson() const;
};

// Every delete names its record by id alone.
struct DeleteRecordRequest {
    QString id;

    HalvoJson toJson() const;
};
using DeleteServerRequest = DeleteRecordRequest;
using DeleteCustomerRequest = DeleteRecordRequest;
using DeleteProjectRequest = DeleteRecordRequest;
using DeleteServiceRequest = DeleteRecordRequest;

struct CreateCustomerRequest {
    QString name;
    QString contact;
    QString note;

    HalvoJson toJson() const;
};

// Carries the whole customer and not a set of changes: a contact or note left empty is sent as an
// empty text.
struct UpdateCustomerRequest {
    QString id;
    QString name;
    QString contact;
    QString note;

    HalvoJson toJson() const;
};

struct CreateProjectRequest {
    QString customerId;
    QString name;
    QString description;

    HalvoJson toJson() const;
};

// Includes the customer id along with the texts, so the caller must supply it even when just the
// name or description changes.
struct UpdateProjectRequest {
    QString id;
    QString customerId;
    QString name;
    QString description;

    HalvoJson toJson() const;
};

// Its member names must stay equal to those of UpdateServiceRequest, because one template in the
// source file writes both. A member added here also needs a line in that template to reach the
// JSON.
struct CreateServiceRequest {
    QString serverId;
    QString name;
    QString type;
    int port = 0;
    QString deployPath;
    QString logPath;
    QString statusCommand;
    QString startCommand;
    QString stopCommand;
    QString restartCommand;
    QString note;

    HalvoJson toJson() const;
};

// The create fields plus the id. The server's name is absent, although ServiceDto reads it.
struct UpdateServiceRequest {
    QString id;
    QString serverId;
    QString name;
    QString type;
    int port = 0;
    QString deployPath;
    QString logPath;
    QString statusCommand;
    QString startCommand;
    QString stopCommand;
    QString restartCommand;
    QString note;

    HalvoJson toJson() const;
};

// Addresses the setting by its key, so there is no id and no separate create and update form.
struct SetAppSettingRequest {
    QString key;
    QString value;

    HalvoJson toJson() const;
};
