// One repository operation: a fresh client for its own core process and the
// caller it answers. The client is destroyed, which kills and reaps its core,
// before the answer goes out, on every way out; an operation whose caller is
// deleted dies with it and takes its core along.
#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QPointer>

#include "halvo_rpc_client.h"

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
