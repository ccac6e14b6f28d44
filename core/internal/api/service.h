// The service object: every long-lived resource of the core, and Handle,
// which turns one decoded request into one reply.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/json.h"
#include "credential/secret_store.h"
#include "sftpx/sftpx.h"
#include "sshx/sshx.h"
#include "store/db.h"

namespace halvo::agent {
class Engine;
}

namespace halvo::api {

// Writes one pushed event ({"method":..., "params":...}); may be called from
// any thread. An empty sink drops events.
using EventSink = std::function<void(const std::string& method, const Json& params)>;

class AgentSessions;
class AgentSSHPool;
class MethodTable;
class ShellTable;
struct EngineAdapters;

class Service : public std::enable_shared_from_this<Service> {
public:
    Service(std::shared_ptr<store::Store> store, std::shared_ptr<credential::SecretStore> secretStore,
            std::shared_ptr<sshx::Executor> sshExecutor, std::shared_ptr<sftpx::Executor> sftpExecutor = nullptr);
    // Closes the shells still open.
    ~Service();

    // Empty adapters take their defaults (the default secret store, the
    // ClientExecutors of sshx and sftpx built with SshOptions()).
    static std::shared_ptr<Service> NewServiceWithAdapters(std::shared_ptr<store::Store> store,
                                                           std::shared_ptr<credential::SecretStore> secretStore,
                                                           std::shared_ptr<sshx::Executor> sshExecutor = nullptr,
                                                           std::shared_ptr<sftpx::Executor> sftpExecutor = nullptr);
    static std::shared_ptr<Service> NewService(std::shared_ptr<store::Store> store);
    static std::shared_ptr<Service> NewServiceWithEventSink(std::shared_ptr<store::Store> store, EventSink sink);

    // One reply object ({"id", "result"} or {"id", "error"}); never fails.
    // With a sink, a long list's result may go to it while it is made; the
    // reply then holds an empty wire text as its result.
    Json Handle(const Context& ctx, const std::optional<Json>& id, const std::string& method, const RawParams& params,
                WireSink* sink = nullptr);

    store::Store& Store() { return *store_; }
    credential::SecretStore& Secrets() { return *secretStore_; }
    const sshx::Executor& SshExecutor() const { return *sshExecutor_; }
    const sftpx::Executor& SftpExecutor() const { return *sftpExecutor_; }
    // The open interactive shells.
    ShellTable& Shells() { return *shells_; }
    const std::shared_ptr<ShellTable>& ShellsPtr() const { return shells_; }
    // The live agent sessions (agentMu and agentSessions).
    AgentSessions& Sessions() { return *agentSessions_; }
    // The agent sessions' kept-open SSH connections.
    AgentSSHPool& AgentSSH() { return *agentSSH_; }
    const EventSink& Sink() const { return eventSink_; }
    // Host keys are trusted on first use and kept beside the database.
    const sshx::ConnectOptions& SshOptions() const { return sshOptions_; }
    // What chat engines are built with (empty members: the defaults).
    EngineAdapters& Engines() { return *engines_; }
    void SetEventSink(EventSink sink) { eventSink_ = std::move(sink); }
    // When set, every agent run uses this engine instead of the configured
    // one. Set before the first run.
    void SetAgentEngineForTest(std::shared_ptr<agent::Engine> engine) { agentEngineForTest_ = std::move(engine); }
    const std::shared_ptr<agent::Engine>& AgentEngineForTest() const { return agentEngineForTest_; }
    bool HasEventSink() const { return static_cast<bool>(eventSink_); }
    void Emit(const std::string& method, const Json& params) const {
        if (eventSink_) eventSink_(method, params);
    }

private:
    std::shared_ptr<store::Store> store_;
    std::shared_ptr<credential::SecretStore> secretStore_;
    sshx::ConnectOptions sshOptions_;
    std::shared_ptr<sshx::Executor> sshExecutor_;
    std::shared_ptr<sftpx::Executor> sftpExecutor_;
    std::shared_ptr<ShellTable> shells_;  // shared with the shells' forwarders
    std::unique_ptr<AgentSSHPool> agentSSH_;
    EventSink eventSink_;
    std::unique_ptr<AgentSessions> agentSessions_;
    std::shared_ptr<agent::Engine> agentEngineForTest_;
    std::shared_ptr<EngineAdapters> engines_;
};

// The RPC code of an error: the first non-blank code in its chain, then
// "not_found" for the store's no-rows error, else "internal_error".
std::string ErrorCode(const Error& err);

// An error reply without an id, for input lines that are not requests.
Json BadLineReply(const std::string& message);

}  // namespace halvo::api
