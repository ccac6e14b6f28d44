// The app's records of the AI agent: engine configurations and their test,
// discovered command-line tools, sessions, message acknowledgements,
// memories and the pushed agent.event.
#pragma once

#include <QList>
#include <QString>

#include "client/rpc/halvo_rpc_json.h"

// The engine's key never comes back from the core; hasKey says whether one
// is stored.
struct AgentEngineDto {
    QString id;
    QString label;
    QString type;
    QString protocol;
    QString baseUrl;
    QString model;
    QString cliPath;
    bool hasKey = false;

    static AgentEngineDto fromJson(const HalvoJson& json);
    bool operator==(const AgentEngineDto&) const = default;
};

struct AgentEngineListDto {
    QList<AgentEngineDto> engines;
    QString activeId;

    static AgentEngineListDto fromJson(const HalvoJson& json);
    bool operator==(const AgentEngineListDto&) const = default;
};

struct AgentEngineTestResultDto {
    bool ok = false;
    QString message;

    static AgentEngineTestResultDto fromJson(const HalvoJson& json);
    bool operator==(const AgentEngineTestResultDto&) const = default;
};

// What an empty key or an empty id means is the core's.
struct SetAgentEngineRequest {
    QString id;
    QString label;
    QString type;
    QString protocol;
    QString baseUrl;
    QString model;
    QString cliPath;
    QString apiKey;

    HalvoJson toJson() const;
};

struct DiscoveredCliDto {
    QString path;
    QString version;
    QString kind;

    static DiscoveredCliDto fromJson(const HalvoJson& json);
    bool operator==(const DiscoveredCliDto&) const = default;
};

struct DiscoverLocalResultDto {
    QList<DiscoveredCliDto> discovered;

    static DiscoverLocalResultDto fromJson(const HalvoJson& json);
    bool operator==(const DiscoverLocalResultDto&) const = default;
};

struct AgentSessionInfoDto {
    QString sessionId;

    static AgentSessionInfoDto fromJson(const HalvoJson& json);
    bool operator==(const AgentSessionInfoDto&) const = default;
};

// Any object acknowledges; nothing of it is kept.
struct AgentMessageAckDto {
    static AgentMessageAckDto fromJson(const HalvoJson&) { return {}; }
    bool operator==(const AgentMessageAckDto&) const = default;
};

struct AgentMemoryDto {
    QString serverId;
    QString serverName;
    QString key;
    QString content;
    QString updatedAt;

    static AgentMemoryDto fromJson(const HalvoJson& json);
    bool operator==(const AgentMemoryDto&) const = default;
};

// The params of the pushed agent.event, whatever its type; keys the type
// does not carry read as empty texts and false.
struct AgentEventDto {
    QString sessionId;
    QString type;
    QString text;
    QString stepId;
    QString tool;
    QString display;
    QString command;
    QString riskLevel;
    bool mutating = false;
    bool autoApproved = false;
    QString status;
    // A tool result's own JSON, as text.
    QString content;
    QString message;
    QString serverId;

    static AgentEventDto fromJson(const HalvoJson& json);
    bool operator==(const AgentEventDto&) const = default;
};
