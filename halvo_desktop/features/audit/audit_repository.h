// The core's operation log as the audit page reads it.
#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QObject>
#include <QString>

#include "client/rpc/halvo_rpc_records_operations.h"

// The wire record as the page shows it: its fields, plus the labels made
// from them.
struct OperationLogView : OperationLogDto {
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
