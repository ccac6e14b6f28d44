// The app's road to the core's servers. Every operation resolves the core
// afresh, runs its requests in order on a process of its own and ends that
// process before it answers. Answers arrive on the caller's thread and are
// dropped when the caller is gone.
#pragma once

#include <exception>
#include <functional>
#include <string>

#include <QObject>
#include <QString>

#include "client/rpc/halvo_rpc_client.h"
#include "features/servers/server_records.h"

// No core can be started; the text is the not-ready message.
class ServerRepositoryException : public std::exception {
public:
    explicit ServerRepositoryException(QString message);
    const QString& message() const { return message_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    QString message_;
    std::string text_;
};

class ServerRepository {
public:
    template <typename T>
    using Handler = std::function<void(const T&)>;

    // Never fails: a failure is the result's message.
    void loadServers(QObject* caller, Handler<LoadServersResult> onDone) const;

    // Each fails with ServerRepositoryException without a core, else with
    // the client's error unchanged.
    void createServer(const CreateServerDraft& draft, QObject* caller, Handler<HalvoResult<ServerView>> onDone) const;
    void updateServer(const UpdateServerDraft& draft, QObject* caller, Handler<HalvoResult<ServerView>> onDone) const;
    void deleteServer(const QString& id, QObject* caller, Handler<HalvoResult<ServerDeleteResultView>> onDone) const;
};
