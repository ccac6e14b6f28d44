#include "features/sftp/sftp_repository.h"

#include <memory>

#include <QPointer>

#include "client/rpc/repository_operation.h"
#include "features/servers/server_repository.h"

SFTPOperationResultView SFTPOperationResultView::fromDto(const SFTPOperationResultDto& dto) {
    SFTPOperationResultView view;
    static_cast<SFTPOperationResultDto&>(view) = dto;
    view.riskLevel = dto.risk.level;
    return view;
}

SFTPOperationRequest SFTPOperationDraft::toRequest() const {
    SFTPOperationRequest request;
    request.serverId = serverId;
    request.operation = operation;
    request.remotePath = remotePath;
    request.localPath = localPath;
    request.actorType = QStringLiteral("user");
    request.taskId = taskId;
    request.reason = reason;
    request.timeoutSeconds = timeoutSeconds;
    request.confirmRisk = confirmRisk;
    return request;
}

SFTPOperationResultView SFTPRepository::localResult(const SFTPOperationDraft& draft) {
    const QString& op = draft.operation;
    const bool isDelete = op == QStringLiteral("delete");
    SFTPOperationResultView view;
    view.operationId = QStringLiteral("local-sftp-001");
    view.serverName = draft.serverName;
    view.operation = op;
    view.status = isDelete && !draft.confirmRisk ? QStringLiteral("blocked") : QStringLiteral("failed");
    view.risk.level = isDelete ? QStringLiteral("high") : QStringLiteral("low");
    view.riskLevel = view.risk.level;
    if (op == QStringLiteral("upload"))
        view.sourcePath = draft.localPath;
    else if (op == QStringLiteral("download") || op == QStringLiteral("rename"))
        view.sourcePath = draft.remotePath;
    if (op == QStringLiteral("download"))
        view.targetPath = draft.localPath;
    else if (op != QStringLiteral("rename"))
        view.targetPath = draft.remotePath;
    view.message = QStringLiteral("本地服务暂未就绪，无法执行真实 SFTP 操作。");
    return view;
}

void SFTPRepository::execute(const SFTPOperationDraft& draft, QObject* caller,
                             Handler<HalvoResult<SFTPOperationResultView>> onDone) const {
    using Result = HalvoResult<SFTPOperationResultView>;
    QString notReady;
    RepositoryOperation* op = RepositoryOperation::begin(caller, &notReady);
    if (!op) {
        RepositoryOperation::answerLater(caller, [onDone, view = localResult(draft)] { onDone(Result::success(view)); });
        return;
    }
    HalvoSubscription subscription;
    if (!draft.taskId.isEmpty() && draft.onProgress) {
        // Listening before the request is written: the core sends the
        // task's events before its reply, on the same pipe.
        QPointer<QObject> guard(caller);
        subscription = op->client().sftpProgressStream().listen(
            op, [guard, taskId = draft.taskId, onProgress = draft.onProgress](const SFTPProgressDto& event) {
                if (guard && event.taskId == taskId)
                    onProgress(event);
            });
    }
    op->client().executeSFTP(draft.toRequest(), op,
                             [op, subscription, onDone](const HalvoResult<SFTPOperationResultDto>& r) mutable {
                                 const Result result = r.ok() ? Result::success(SFTPOperationResultView::fromDto(r.value()))
                                                              : Result::failure(r.error());
                                 subscription.cancel();
                                 op->finish([onDone, result] { onDone(result); });
                             });
}

void SFTPRepository::loadSnapshot(QObject* caller, Handler<SFTPSnapshot> onDone) const {
    QPointer<QObject> guard(caller);
    const bool hadCaller = caller != nullptr;
    ServerRepository().loadServers(caller, [guard, hadCaller, onDone](const LoadServersResult& servers) {
        if (hadCaller && !guard)
            return;
        SFTPSnapshot snapshot{servers.servers, servers.message};
        QString notReady;
        RepositoryOperation* op = RepositoryOperation::begin(guard.data(), &notReady);
        if (!op) {
            onDone(snapshot);
            return;
        }
        // The answer only shows that the core answers; the records are dropped.
        op->client().listOperationLogs(op, [op, snapshot, onDone](const HalvoResult<QList<OperationLogDto>>& r) mutable {
            if (!r.ok())
                snapshot.message = QStringLiteral("无法连接 halvo-core，当前不展示 SFTP 示例：") + r.userMessage();
            op->finish([onDone, snapshot] { onDone(snapshot); });
        });
    });
}
