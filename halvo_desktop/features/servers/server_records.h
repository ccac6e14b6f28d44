// The app's view of a server: the record with its latest metric snapshot,
// latest scan job and services, and the status the app derives itself.
#pragma once

#include <cstdint>
#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

#include "client/rpc/halvo_rpc_records.h"
#include "client/rpc/halvo_rpc_records_operations.h"

enum class ServerStatus { healthy, warning, critical, offline };

// The wire record as a server's card shows it: a blank type reads
// "custom", the port as text ("-" for none).
struct ServiceView : ServiceDto {
    QString portText;

    static ServiceView fromDto(const ServiceDto& dto);
    bool operator==(const ServiceView&) const = default;
};

// The wire record as the pages show it, plus what the app derives from its
// latest metric snapshot, scan job and services. Blank customer and project
// names and environment read as their defaults. Built once by fromDto; the
// pages read it and never recompute it.
struct ServerView : ServerDto {
    QString uptimeLabel;
    QString uptime;
    QString loadAverage;
    QString memoryCapacity;
    QString diskCapacity;
    QString connectionResult;
    ServerStatus status = ServerStatus::offline;
    int cpuPercent = 0;
    int memoryPercent = 0;
    int diskPercent = 0;
    QString lastScanLabel;
    QList<ServiceView> services;
    QStringList logs;

    static ServerView fromDto(const ServerDto& record, const MetricSnapshotDto* latestMetric = nullptr,
                              const ScanJobDto* latestScanJob = nullptr, const QList<ServiceDto>& services = {});

    // Used over total in percent, rounded half away from zero and clamped to
    // 0..100; 0 when either is absent or the total is not positive.
    static int percent(std::optional<std::int64_t> used, std::optional<std::int64_t> total);
    // A core time as local "yyyy-MM-dd HH:mm"; a text that does not parse
    // comes back unchanged.
    static QString formatTimestamp(const QString& text);

    bool operator==(const ServerView&) const = default;
};

// The values of the add and edit dialog. The secret goes into one request
// and is kept nowhere else.
struct CreateServerDraft {
    QString name;
    QString host;
    int port = 22;
    QString username;
    QString environment;
    bool monitorEnabled = false;
    QString authType;
    QString secret;
    bool clearAuth = false;
    QString customerId;
    QString projectId;
    QStringList tags;
    QString note;

    // clearAuth is not sent on create.
    CreateServerRequest toRequest() const;
};

// The server being edited and the dialog's values, clearAuth included.
struct UpdateServerDraft : CreateServerDraft {
    QString id;

    static UpdateServerDraft fromServer(const ServerView& server, const CreateServerDraft& draft);
    UpdateServerRequest toRequest() const;
};

struct ServerDeleteResultView {
    QString message;
};

struct LoadServersResult {
    QList<ServerView> servers;
    // Joined warnings of a partial load, or why nothing loaded.
    std::optional<QString> message;

    int onlineCount() const;
};
