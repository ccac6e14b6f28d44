// One repository operation: a fresh client for its own core process and the
// caller it answers. The client is destroyed, which kills its core, before
// the answer goes out, on every way out (the event loop collects its exit
// later); an operation whose caller is deleted dies with it and takes its
// core along.
#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QPointer>

#include "client/rpc/halvo_rpc_client.h"

class RepositoryOperation : public QObject {
    Q_OBJECT

public:
    // Resolves the core afresh. Without one, nothing is created: the
    // not-ready message comes back and no process starts.
    static RepositoryOperation* begin(QObject* caller, QString* notReadyMessage);

    ~RepositoryOperation() override;

    // Calls on it answer on this operation; they are dropped if it is gone.
    HalvoRpcClient& client() { return *client_; }

    // Ends the core, then runs `answer` on the caller's turn (dropped when
    // the caller is gone by then) and deletes this operation.
    void finish(std::function<void()> answer);

    // Runs `answer` on the caller's next turn, so every answer arrives the
    // same way, core or not.
    static void answerLater(QObject* caller, std::function<void()> answer);

private:
    RepositoryOperation(QObject* caller, std::unique_ptr<HalvoRpcClient> client);

    QPointer<QObject> caller_;
    bool hadCaller_ = false;
    std::unique_ptr<HalvoRpcClient> client_;
    bool finished_ = false;
};

// One request on its own core, its reply mapped to the view and the core's
// error passed on as it came. Without a core nothing starts and the answer
// is the failure notReady(message) gives.
template <typename View, typename Dto, typename NotReady, typename Send, typename Map>
void runSingleRequest(QObject* caller, std::function<void(const HalvoResult<View>&)> onDone, NotReady notReady,
                      Send send, Map map) {
    QString message;
    RepositoryOperation* op = RepositoryOperation::begin(caller, &message);
    if (!op) {
        RepositoryOperation::answerLater(caller, [onDone = std::move(onDone), error = notReady(message)] {
            onDone(HalvoResult<View>::failure(error));
        });
        return;
    }
    send(op->client(), op, [op, onDone = std::move(onDone), map](const HalvoResult<Dto>& reply) {
        HalvoResult<View> outcome =
            reply.ok() ? HalvoResult<View>::success(map(reply.value())) : HalvoResult<View>::failure(reply.error());
        op->finish([onDone, outcome] { onDone(outcome); });
    });
}

// The same, failing with Unavailable(message) when there is no core.
template <typename Unavailable, typename View, typename Dto, typename Send, typename Map>
void runRepositoryCall(QObject* caller, std::function<void(const HalvoResult<View>&)> onDone, Send send, Map map) {
    runSingleRequest<View, Dto>(
        caller, std::move(onDone),
        [](const QString& message) { return std::make_exception_ptr(Unavailable(message)); }, std::move(send),
        std::move(map));
}
