// The core's operation log as the audit page reads it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <QList>
#include <QObject>
#include <QString>

struct OperationLogDto;

struct OperationLogView {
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

    static OperationLogView fromDto(const OperationLogDto& dto);
    bool operator==(const OperationLogView&) const = default;

    // The raw codes: "user · ops", or the type alone.
    QString actorLabel() const;
    // The server's name, else its id, else "本地".
    QString targetLabel() const;
};

struct AuditSnapshot {
    QList<OperationLogView> logs;
    std::optional<QString> message;

    // Exact lower-case codes only.
    int highRiskCount() const;
    int failedCount() const;
};

class AuditRepository {
public:
    // The 100 newest records on one core, closed before the answer. Never
    // fails: a problem is the snapshot's message. Answers from the event
    // loop, and not at all once caller is gone.
    void loadSnapshot(QObject* caller, std::function<void(const AuditSnapshot&)> onDone) const;
};
