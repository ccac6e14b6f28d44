/*
 * Fetches operation log records from the core and turns them into an AuditSnapshot, whose counts
 * and labels are worked out anew on each call. loadSnapshot begins an operation for the caller,
 * sends one list request and delivers the result through finish. When no operation can begin, the
 * same callback gets an empty snapshot with a message.
 */
#include "features/audit/audit_repository.h"

#include <algorithm>

#include "client/rpc/repository_operation.h"

OperationLogView OperationLogView::fromDto(const OperationLogDto& dto) { return {dto}; }

QString OperationLogView::actorLabel() const {
    // The agent name wins over the actor id, so "user" with both set reads "user · HalvoAgent".
    if (!agentName.isEmpty())
        return actorType + QStringLiteral(" · ") + agentName;
    if (!actorId.isEmpty())
        return actorType + QStringLiteral(" · ") + actorId;
    return actorType;
}

QString OperationLogView::targetLabel() const {
    if (!serverName.isEmpty())
        return serverName;
    if (!serverId.isEmpty())
        return serverId;
    return QStringLiteral("本地");
}

int AuditSnapshot::highRiskCount() const {
    return int(std::ranges::count_if(logs, [](const OperationLogView& log) { return log.riskLevel == u"high"; }));
}

int AuditSnapshot::failedCount() const {
    return int(std::ranges::count_if(logs, [](const OperationLogView& log) { return log.status == u"failed"; }));
}

void AuditRepository::loadSnapshot(QObject* caller, std::function<void(const AuditSnapshot&)> onDone) const {
    QString notReady;
    RepositoryOperation* op = RepositoryOperation::begin(caller, &notReady);
    if (!op) {
        RepositoryOperation::answerLater(caller, [onDone, notReady] {
            AuditSnapshot snapshot;
            snapshot.message = notReady;
            onDone(snapshot);
        });
        return;
    }
    op->client().listOperationLogs(op, [op, onDone](const HalvoResult<QList<OperationLogDto>>& reply) {
        AuditSnapshot snapshot;
        if (reply.ok()) {
            snapshot.logs.reserve(reply.value().size());
            for (const OperationLogDto& dto : reply.value())
                snapshot.logs.push_back(OperationLogView::fromDto(dto));
        } else {
            snapshot.message = QStringLiteral("无法连接 halvo-core，当前不展示审计示例：") + reply.userMessage();
        }
        // Both outcomes end here, so a failed reply still reaches onDone, with a message and no
        // logs.
        op->finish([onDone, snapshot = std::move(snapshot)] { onDone(snapshot); });
    });
}
