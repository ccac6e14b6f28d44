/*
 * Loads the server list, then asks the core for audit records, and hands the caller one snapshot
 * with the results of both steps. Each request runs on its own client, which is closed when its
 * reply arrives. Failed replies become the snapshot's message.
 */
#include "features/ssh/ssh_repository.h"

#include <memory>

#include "client/rpc/halvo_rpc_client.h"
#include "client/runtime/core_resolver.h"

namespace {

using Done = std::function<void(const SSHCommandSnapshot&)>;

// Ends a client from inside one of its own replies.
void retire(HalvoRpcClient* client) {
    // The client's own code is still on the call stack here, so its deletion is left to the event
    // loop.
    client->close();
    client->deleteLater();
}

// The core answering audit.list proves it is there; the records are not kept.
void probe(const HalvoCoreRuntime& runtime, SSHCommandSnapshot snapshot, QPointer<QObject> caller, Done onDone) {
    HalvoRpcClient* client = nullptr;
    try {
        // After release() no smart pointer owns the client; the reply handler frees it through
        // retire().
        client = runtime.createClient().release();
    } catch (...) {
        // This replaces a message left by the server listing, but the servers already in the
        // snapshot stay.
        snapshot.message = QStringLiteral("无法连接 halvo-core，当前不展示示例 SSH 记录：") +
                           halvoUserMessage(std::current_exception());
        if (caller)
            onDone(snapshot);
        return;
    }
    OperationLogFilter filter;
    filter.operationType = QStringLiteral("ssh.exec");
    filter.limit = 100;
    client->listOperationLogs(filter, client,
                              [client, snapshot, caller, onDone](const HalvoResult<QList<OperationLogDto>>& r) mutable {
                                  // Retired first, so the client is closed before onDone runs.
                                  retire(client);
                                  if (!r.ok())
                                      snapshot.message =
                                          QStringLiteral("无法连接 halvo-core，当前不展示示例 SSH 记录：") +
                                          r.userMessage();
                                  if (caller)
                                      onDone(snapshot);
                              });
}

}  // namespace

void SSHRepository::loadSnapshot(QObject* caller, Done onDone) const {
    QPointer<QObject> guard(caller);
    const HalvoCoreRuntime runtime = resolveCore();
    if (!runtime.isAvailable()) {
        SSHCommandSnapshot snapshot;
        snapshot.message = runtime.errorMessage().value_or(HalvoCoreRuntime::notReadyMessage());
        // Queued so that onDone never runs before loadSnapshot returns, matching the asynchronous
        // path.
        QMetaObject::invokeMethod(
            caller, [guard, snapshot, onDone] { if (guard) onDone(snapshot); }, Qt::QueuedConnection);
        return;
    }
    HalvoRpcClient* client = runtime.createClient().release();
    // The runtime is captured by value because the reply comes after this function's locals are
    // gone.
    client->listServers(client, [client, runtime, guard, onDone](const HalvoResult<QList<ServerDto>>& r) {
        retire(client);
        SSHCommandSnapshot snapshot;
        if (r.ok()) {
            for (const ServerDto& s : r.value())
                snapshot.servers.append({s.id, s.name, s.host, s.port, s.username});
        } else {
            snapshot.message = r.userMessage();
        }
        // Runs even when listing failed: that message stays if the probe succeeds and is
        // overwritten if it fails too.
        probe(runtime, snapshot, guard, onDone);
    });
}
