// The agent page's road to the core's engine configurations. Stateless:
// every operation starts its own core and closes it before answering.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>

#include <QList>
#include <QObject>
#include <QString>

#include "client/rpc/halvo_rpc_client.h"
#include "client/rpc/halvo_rpc_records_agent.h"

struct AgentEngineSnapshot {
    QList<AgentEngineDto> engines;
    QString activeId;
    // Why the list is empty; none after a successful load.
    std::optional<QString> error;
};

// Only when no core can be started; its text is the not-ready message.
class AgentRepositoryException : public std::runtime_error {
public:
    explicit AgentRepositoryException(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const { return message_; }

private:
    QString message_;
};

class AgentRepository {
public:
    template <typename T>
    using Handler = std::function<void(const HalvoResult<T>&)>;

    // Never fails: a failure is the snapshot's error. Answers from the event
    // loop, and not at all once caller is gone.
    void loadEngines(QObject* caller, std::function<void(const AgentEngineSnapshot&)> onDone) const;

    // Without a core these fail with AgentRepositoryException; the core's
    // errors are passed on unchanged.
    void remove(const QString& id, QObject* caller, Handler<AgentEngineListDto> onDone) const;
    void testEngine(const QString& id, QObject* caller, Handler<AgentEngineTestResultDto> onDone) const;
    void activate(const QString& id, QObject* caller, Handler<AgentEngineListDto> onDone) const;
    void scanLocal(QObject* caller, Handler<QList<DiscoveredCliDto>> onDone) const;
    void saveEngine(const SetAgentEngineRequest& request, QObject* caller, Handler<AgentEngineDto> onDone) const;
};
