/*
 * Turns the page's requests into calls on HalvoRpcClient and hands back the replies. loadEngines
 * drives a RepositoryOperation by hand, because it folds failures into a snapshot. The other calls
 * go through runOne, which takes one function that sends the request and one that maps the reply
 * to the type the handler receives. The sending lambdas copy the id or request, so they do not
 * depend on the references passed in.
 */
#include "features/agent/agent_repository.h"

#include "client/rpc/repository_operation.h"

namespace {

// View is what the handler receives and Dto what the core answers with. Dto appears in no
// parameter, so it can't be deduced and each call has to name both.
template <typename View, typename Dto, typename Send, typename Map>
void runOne(QObject* caller, AgentRepository::Handler<View> onDone, Send send, Map map) {
    runRepositoryCall<AgentRepositoryException, View, Dto>(caller, std::move(onDone), std::move(send), std::move(map));
}

// The mapping for calls whose handler takes the core's record as it came.
template <typename T>
T same(const T& value) {
    return value;
}

}  // namespace

void AgentRepository::loadEngines(QObject* caller, std::function<void(const AgentEngineSnapshot&)> onDone) const {
    QString notReady;
    RepositoryOperation* op = RepositoryOperation::begin(caller, &notReady);
    if (!op) {
        // Both captures are copies, since this function has returned by the time the answer is
        // given.
        RepositoryOperation::answerLater(caller, [onDone, notReady] {
            AgentEngineSnapshot snapshot;
            snapshot.error = notReady;
            onDone(snapshot);
        });
        return;
    }
    op->client().listAgentEngines(op, [op, onDone](const HalvoResult<AgentEngineListDto>& reply) {
        AgentEngineSnapshot snapshot;
        // On failure engines and activeId stay empty, so error alone tells a failed load from a
        // list that has no engines.
        if (reply.ok()) {
            snapshot.engines = reply.value().engines;
            snapshot.activeId = reply.value().activeId;
        } else {
            snapshot.error = QStringLiteral("无法连接 halvo-core：") + reply.userMessage();
        }
        // onDone runs through finish instead of being called here, and takes the snapshot by copy
        // because the local one ends with this handler.
        op->finish([onDone, snapshot] { onDone(snapshot); });
    });
}

void AgentRepository::remove(const QString& id, QObject* caller, Handler<AgentEngineListDto> onDone) const {
    runOne<AgentEngineListDto, AgentEngineListDto>(
        caller, std::move(onDone),
        [id](HalvoRpcClient& client, QObject* op, auto reply) { client.removeAgentEngine(id, op, std::move(reply)); },
        &same<AgentEngineListDto>);
}

void AgentRepository::testEngine(const QString& id, QObject* caller, Handler<AgentEngineTestResultDto> onDone) const {
    runOne<AgentEngineTestResultDto, AgentEngineTestResultDto>(
        caller, std::move(onDone),
        [id](HalvoRpcClient& client, QObject* op, auto reply) { client.testAgentEngine(id, op, std::move(reply)); },
        &same<AgentEngineTestResultDto>);
}

void AgentRepository::activate(const QString& id, QObject* caller, Handler<AgentEngineListDto> onDone) const {
    runOne<AgentEngineListDto, AgentEngineListDto>(
        caller, std::move(onDone),
        [id](HalvoRpcClient& client, QObject* op, auto reply) { client.activateAgentEngine(id, op, std::move(reply)); },
        &same<AgentEngineListDto>);
}

// The one call here with a real mapping: the handler gets the discovered list, without the record
// around it.
void AgentRepository::scanLocal(QObject* caller, Handler<QList<DiscoveredCliDto>> onDone) const {
    runOne<QList<DiscoveredCliDto>, DiscoverLocalResultDto>(
        caller, std::move(onDone),
        [](HalvoRpcClient& client, QObject* op, auto reply) { client.scanLocalEngines(op, std::move(reply)); },
        [](const DiscoverLocalResultDto& result) { return result.discovered; });
}

void AgentRepository::saveEngine(const SetAgentEngineRequest& request, QObject* caller,
                                 Handler<AgentEngineDto> onDone) const {
    runOne<AgentEngineDto, AgentEngineDto>(
        caller, std::move(onDone),
        [request](HalvoRpcClient& client, QObject* op, auto reply) {
            client.setAgentEngine(request, op, std::move(reply));
        },
        &same<AgentEngineDto>);
}
