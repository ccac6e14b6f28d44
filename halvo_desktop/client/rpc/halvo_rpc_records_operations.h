// The app's records of the core's operations: scans and metric snapshots,
// the audit log, interactive shells, SFTP operations, service actions with
// their command risk and the stored sign-in tokens, with the two pushed
// events ssh.shell.output and sftp.progress.
#pragma once

#include <cstdint>
#include <optional>

#include <QList>
#include <QString>

#include "client/rpc/halvo_rpc_json.h"

// ---- scans --------------------------------------------------------------------

struct ScanJobDto {
    QString id;
    QString serverId;
    QString serverName;
    QString scanType;
    QString status;
    QString startedAt;
    QString finishedAt;
    std::optional<std::int64_t> durationMs;
    QString errorMessage;

    static ScanJobDto fromJson(const HalvoJson& json);
    bool operator==(const ScanJobDto&) const = default;
};

struct MetricSnapshotDto {
    QString id;
    QString serverId;
    QString serverName;
    std::optional<double> cpuUsage;
    std::optional<std::int64_t> memoryTotal;
    std::optional<std::int64_t> memoryUsed;
    std::optional<std::int64_t> diskTotal;
    std::optional<std::int64_t> diskUsed;
    QString loadAverage;
    QString uptime;
    QString collectedAt;

    static MetricSnapshotDto fromJson(const HalvoJson& json);
    bool operator==(const MetricSnapshotDto&) const = default;
};

// Fails without a job object; a null or absent snapshot is none.
struct ScanResultDto {
    ScanJobDto job;
    std::optional<MetricSnapshotDto> snapshot;

    static ScanResultDto fromJson(const HalvoJson& json);
    bool operator==(const ScanResultDto&) const = default;
};

// The app fills only the server and the scan type; empty texts and null
// numbers make the core run a live scan.
struct RecordScanRequest {
    QString serverId;
    QString scanType;
    QString status;
    QString startedAt;
    QString finishedAt;
    std::optional<std::int64_t> durationMs;
    QString errorMessage;
    std::optional<double> cpuUsage;
    std::optional<std::int64_t> memoryTotal;
    std::optional<std::int64_t> memoryUsed;
    std::optional<std::int64_t> diskTotal;
    std::optional<std::int64_t> diskUsed;
    QString loadAverage;
    QString uptime;
    QString collectedAt;

    HalvoJson toJson() const;
};

// An empty text in a filter sets no condition.
struct ScanJobFilter {
    QString serverId;
    QString scanType;
    QString status;
    int limit = 100;

    HalvoJson toJson() const;
};

struct MetricSnapshotFilter {
    QString serverId;
    int limit = 100;

    HalvoJson toJson() const;
};

// ---- audit ----------------------------------------------------------------------

struct OperationLogDto {
    QString id;
    QString actorType;
    QString actorId;
    QString agentName;
    QString taskId;
    QString serverId;
    QString serverName;
    QString customerName;
    QString projectName;
    QString operationType;
    QString command;
    QString sourcePath;
    QString targetPath;
    std::optional<std::int64_t> exitCode;
    QString stdoutSummary;
    QString stderrSummary;
    QString status;
    QString riskLevel;
    QString reason;
    QString startedAt;
    QString finishedAt;
    std::optional<std::int64_t> durationMs;

    static OperationLogDto fromJson(const HalvoJson& json);
    bool operator==(const OperationLogDto&) const = default;
};

struct OperationLogFilter {
    QString serverId;
    QString customerId;
    QString projectId;
    QString actorType;
    QString actorId;
    QString agentName;
    QString taskId;
    QString operationType;
    QString status;
    QString riskLevel;
    int limit = 100;

    HalvoJson toJson() const;
};

// ---- interactive shells -----------------------------------------------------------

struct SSHShellOpenRequest {
    QString serverId;
    int cols = 0;
    int rows = 0;
    int timeoutSeconds = 0;

    HalvoJson toJson() const;
};

struct SSHShellOpenResultDto {
    QString sessionId;
    QString output;

    static SSHShellOpenResultDto fromJson(const HalvoJson& json);
    bool operator==(const SSHShellOpenResultDto&) const = default;
};

struct SSHShellWriteRequest {
    QString sessionId;
    QString input;

    HalvoJson toJson() const;
};

struct SSHShellResizeRequest {
    QString sessionId;
    int cols = 0;
    int rows = 0;

    HalvoJson toJson() const;
};

struct SSHShellCloseRequest {
    QString sessionId;

    HalvoJson toJson() const;
};

// The params of the pushed ssh.shell.output event.
struct SSHShellOutputDto {
    QString sessionId;
    QString output;
    bool closed = false;
    QString error;

    static SSHShellOutputDto fromJson(const HalvoJson& json);
    bool operator==(const SSHShellOutputDto&) const = default;
};

// ---- command risk, SFTP and service actions -------------------------------------

// An absent or null level is "low"; an empty one stays empty.
struct CommandRiskDto {
    QString level;

    static CommandRiskDto fromJson(const HalvoJson& json);
    bool operator==(const CommandRiskDto&) const = default;
};

struct SFTPOperationRequest {
    QString serverId;
    QString operation;
    QString remotePath;
    QString localPath;
    QString targetPath;
    QString actorType;
    QString actorId;
    QString agentName;
    QString taskId;
    QString reason;
    // Also sets how long the client waits for the reply.
    int timeoutSeconds = 0;
    bool confirmRisk = false;

    HalvoJson toJson() const;
};

struct SFTPFileEntryDto {
    QString name;
    QString path;
    bool isDir = false;
    std::int64_t size = 0;
    QString mode;
    QString modifiedAt;

    static SFTPFileEntryDto fromJson(const HalvoJson& json);
    bool operator==(const SFTPFileEntryDto&) const = default;
};

// Fails without a risk or audit_log object.
struct SFTPOperationResultDto {
    QString operationId;
    QString serverName;
    QString operation;
    QString status;
    CommandRiskDto risk;
    QString sourcePath;
    QString targetPath;
    QString message;
    QList<SFTPFileEntryDto> entries;

    static SFTPOperationResultDto fromJson(const HalvoJson& json);
    bool operator==(const SFTPOperationResultDto&) const = default;
};

// The params of the pushed sftp.progress event; numbers may come as text.
struct SFTPProgressDto {
    QString taskId;
    std::int64_t bytesTransferred = 0;
    std::int64_t totalBytes = 0;
    double percent = 0.0;

    static SFTPProgressDto fromJson(const HalvoJson& json);
    bool operator==(const SFTPProgressDto&) const = default;
};

struct ServiceOperationRequest {
    QString serverId;
    QString serviceId;
    QString serviceName;
    QString action;
    int lines = 0;
    QString actorType;
    QString actorId;
    QString agentName;
    QString taskId;
    QString reason;
    // Also sets how long the client waits for the reply.
    int timeoutSeconds = 0;
    bool confirmRisk = false;

    HalvoJson toJson() const;
};

// Fails without a risk or audit_log object. The command's output fields are
// stdoutText and stderrText: stdout and stderr are macros on some platforms.
struct ServiceOperationResultDto {
    QString operationId;
    QString serverName;
    QString serviceName;
    QString action;
    QString command;
    QString status;
    CommandRiskDto risk;
    QString stdoutText;
    QString stderrText;
    QString message;

    static ServiceOperationResultDto fromJson(const HalvoJson& json);
    bool operator==(const ServiceOperationResultDto&) const = default;
};

// ---- sign-in tokens -------------------------------------------------------------

struct AuthTokenVaultDto {
    bool exists = false;
    QString accessToken;
    QString refreshToken;

    static AuthTokenVaultDto fromJson(const HalvoJson& json);
    bool operator==(const AuthTokenVaultDto&) const = default;
};
