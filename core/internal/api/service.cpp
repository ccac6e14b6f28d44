/*
 * Builds the object that owns the core's long-lived resources and answers each decoded request
 * with one JSON reply. The constructor wires the store, secrets, SSH and SFTP executors and agent
 * pool together, filling empty adapters with defaults that share one set of connect options.
 * Handle looks the method up in a table filled on first use, runs its handler against the service
 * and wraps the outcome as a result or an error. The factories go through the same constructor; an
 * event sink is set only after it.
 */
#include "api/service.h"

#include <filesystem>

#include "api/agent.h"
#include "api/agent_session.h"
#include "api/agent_ssh.h"
#include "api/dispatcher.h"
#include "api/shells.h"
#include "base/ids.h"
#include "base/text.h"

namespace halvo::api {

namespace {

// Filled once, on the first request; C++ makes that initialization thread-safe, and later calls
// only read the table.
const MethodTable& Table() {
    static const MethodTable table = [] {
        MethodTable t;
        RegisterCoreMethods(t);
        return t;
    }();
    return table;
}

}  // namespace

// "/data/core.db" gives "/data/known_hosts"; a bare "core.db" has no parent path, so the file is
// then looked up in the working directory.
static std::string KnownHostsPathFor(const std::string& dbPath) {
    auto dir = std::filesystem::path(dbPath).parent_path();
    return (dir.empty() ? std::filesystem::path("known_hosts") : dir / "known_hosts").string();
}

Service::Service(std::shared_ptr<store::Store> store, std::shared_ptr<credential::SecretStore> secretStore,
                 std::shared_ptr<sshx::Executor> sshExecutor, std::shared_ptr<sftpx::Executor> sftpExecutor)
    : store_(std::move(store)), secretStore_(std::move(secretStore)) {
    // Must come before the executors and the agent opener are built, since they are handed these
    // options. The store must not be null here.
    sshOptions_.known_hosts_path = KnownHostsPathFor(store_->Path());
    if (!secretStore_) secretStore_ = credential::DefaultStore();
    // An injected executor also carries the agent's commands; the default
    // one gives way to kept-open connections.
    const bool injectedSsh = sshExecutor != nullptr;
    sshExecutor_ = sshExecutor ? std::move(sshExecutor) : std::make_shared<sshx::ClientExecutor>(sshOptions_);
    // Reads the member, not the parameter, which has been moved from by now; injectedSsh was noted
    // before that move for the same reason.
    agentSSH_ = std::make_unique<AgentSSHPool>(injectedSsh ? AgentSSHOpenerFromExecutor(sshExecutor_)
                                                           : DefaultAgentSSHOpener(sshOptions_));
    sftpExecutor_ = sftpExecutor ? std::move(sftpExecutor) : std::make_shared<sftpx::ClientExecutor>(sshOptions_);
    shells_ = std::make_shared<ShellTable>();
    agentSessions_ = std::make_unique<AgentSessions>();
    engines_ = std::make_shared<EngineAdapters>();
}
Service::~Service() {
    // The table is shared with forwarder threads and may outlive the service, so its shells are
    // closed explicitly.
    if (shells_) shells_->CloseAll();
}

std::shared_ptr<Service> Service::NewServiceWithAdapters(std::shared_ptr<store::Store> store,
                                                         std::shared_ptr<credential::SecretStore> secretStore,
                                                         std::shared_ptr<sshx::Executor> sshExecutor,
                                                         std::shared_ptr<sftpx::Executor> sftpExecutor) {
    return std::make_shared<Service>(std::move(store), std::move(secretStore), std::move(sshExecutor),
                                     std::move(sftpExecutor));
}

std::shared_ptr<Service> Service::NewService(std::shared_ptr<store::Store> store) {
    return NewServiceWithAdapters(std::move(store), nullptr);
}

std::shared_ptr<Service> Service::NewServiceWithEventSink(std::shared_ptr<store::Store> store, EventSink sink) {
    auto svc = NewService(std::move(store));
    svc->SetEventSink(std::move(sink));
    return svc;
}

// A code set on the error wins over the no-rows check, so a coded error caused by a missing row
// keeps its own code.
std::string ErrorCode(const Error& err) {
    if (auto code = err.findCode(); !code.empty()) return code;
    if (Is(err, store::ErrNoRows())) return "not_found";
    return "internal_error";
}

static Json ErrorObject(const std::string& code, const std::string& message) {
    return Json{{"code", code}, {"message", message}, {"trace_id", NewTraceID()}};
}

Json BadLineReply(const std::string& message) { return Json{{"error", ErrorObject("bad_request", message)}}; }

Json Service::Handle(const Context& ctx, const std::optional<Json>& id, const std::string& method,
                     const RawParams& params, WireSink* sink) {
    // The lambda gives the unknown method, the handler's own failure and a caught exception one
    // common exit as a Result.
    Result<Json> result = [&]() -> Result<Json> {
        const auto* handler = Table().Find(method);
        if (!handler) return Fail(Error::Coded("unknown_method", "unknown method " + Quote(method)));
        // A fault inside one request answers that request; the others go on.
        try {
            return (*handler)(*this, ctx, params, sink);
        } catch (const std::exception& e) {
            return Fail(Error::Coded("internal_error", e.what()));
        }
    }();
    Json reply = Json::object();
    // A null id is treated like a missing one: the reply carries no "id" key.
    if (id && !id->is_null()) reply["id"] = *id;
    if (result) {
        reply["result"] = std::move(*result);
    } else {
        reply["error"] = ErrorObject(ErrorCode(result.error()), result.error().message());
    }
    return reply;
}

}  // namespace halvo::api
