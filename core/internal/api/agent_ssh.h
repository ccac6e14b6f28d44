// The agent's SSH pool: one kept-open connection per agent session and
// server for the length of a run, so the commands of a run do not each pay
// for a new connection. A command whose connection has died is run once
// more on a fresh one; nothing else is retried.
//
// Locks: the table lock guards the table only and is never held while a
// connection is opened, used or closed; each entry's lock lets one command
// at a time onto its connection.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "api/audited_ops.h"
#include "api/service.h"
#include "base/context.h"
#include "base/error.h"
#include "model/remote_ops.h"
#include "sshx/sshx.h"

namespace halvo::api {

// One connection of the pool.
class AgentSSHClient {
public:
    virtual ~AgentSSHClient() = default;
    // Whether the connection still answers.
    virtual bool Alive() = 0;
    virtual Status Close() = 0;
    virtual sshx::ExecOutcome Exec(const Context& ctx, const std::string& command, int timeoutSeconds) = 0;
};

// Opens a connection to a target; the time-out bounds the set-up.
using AgentSSHOpener = std::function<Result<std::unique_ptr<AgentSSHClient>>(
    const Context& ctx, const sshx::Target& target, int timeoutSeconds)>;

// A persistent client of sshx: each command on a new channel of one
// connection, with a keep-alive task until it is closed.
AgentSSHOpener DefaultAgentSSHOpener(sshx::ConnectOptions options);

// For a service built with its own SSH executor: every command goes through
// that executor with the target given at opening. Opens nothing, never
// fails; its clients are always alive and closing them only wipes the
// secret they hold.
AgentSSHOpener AgentSSHOpenerFromExecutor(std::shared_ptr<const sshx::Executor> executor);

class ExecutorBackedAgentClient final : public AgentSSHClient {
public:
    ExecutorBackedAgentClient(std::shared_ptr<const sshx::Executor> executor, sshx::Target target);
    ~ExecutorBackedAgentClient() override;
    bool Alive() override { return true; }
    Status Close() override;
    sshx::ExecOutcome Exec(const Context& ctx, const std::string& command, int timeoutSeconds) override;

private:
    std::shared_ptr<const sshx::Executor> exec_;
    std::mutex mu_;  // guards the target against Close during Exec
    sshx::Target target_;
};

class AgentSSHPool {
public:
    struct Entry {
        std::mutex mu;  // one command at a time on the connection
        std::unique_ptr<AgentSSHClient> client;
    };
    using EntryPtr = std::shared_ptr<Entry>;

    explicit AgentSSHPool(AgentSSHOpener opener) : opener_(std::move(opener)) {}
    AgentSSHPool(const AgentSSHPool&) = delete;
    AgentSSHPool& operator=(const AgentSSHPool&) = delete;

    // One command of the session on the server, on the pooled connection
    // (opened with the time-out when there is none). A failure on a dead
    // connection is retried once on a new one; when that cannot be opened,
    // the first failure is returned. A non-zero exit is a success.
    sshx::ExecOutcome Run(const Context& ctx, const std::string& sessionId, const std::string& serverId,
                          const std::string& command, const sshx::Target& target, int timeoutSeconds);
    // Run as a runner of the audited operations, for one session and server.
    SshRunFn Runner(std::string sessionId, std::string serverId);

    // The entry of (session, server), opening a connection outside the
    // table lock when there is none. Of two tasks that open at once, the
    // first to store wins; the other closes its own connection.
    Result<EntryPtr> Acquire(const Context& ctx, const std::string& sessionId, const std::string& serverId,
                             int timeoutSeconds, const sshx::Target& target);
    // Forgets the entry only if it is still the one in the table, then
    // closes its connection.
    void DropEntry(const std::string& sessionId, const std::string& serverId, const EntryPtr& entry);
    // Forgets and closes every connection of the session (at the end of a run).
    void CloseForSession(const std::string& sessionId);

    static sshx::ExecOutcome RunOnce(const Context& ctx, Entry& entry, const std::string& command,
                                     int timeoutSeconds);

private:
    std::mutex mu_;  // the table lock
    AgentSSHOpener opener_;
    std::map<std::string, std::map<std::string, EntryPtr>> clients_;
};

// ExecSSHWith on the session's pooled connection to the (trimmed) server.
Result<model::SSHExecResult> AgentExecSSH(Service& svc, const Context& ctx, const std::string& sessionId,
                                          const model::SSHExecInput& in);
// ExecServiceWith on the session's pooled connection to the service's
// server; when the service cannot be found, on the service's executor, so
// that the operation fails at its own lookup.
Result<model::ServiceOperationResult> AgentExecService(Service& svc, const Context& ctx,
                                                       const std::string& sessionId,
                                                       const model::ServiceOperationInput& in);

}  // namespace halvo::api
