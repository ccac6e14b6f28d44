/*
 * Runs commands over SSH connections that are kept per session and server, and puts two kinds of
 * connection behind one interface. AgentExecSSH and AgentExecService hand a runner of the pool to
 * the audited operations; the runner calls Run, which takes an entry from Acquire and executes
 * under the entry's lock. When the connection turns out dead, Run drops the entry and tries once
 * more. Entries are shared pointers, so a command can finish on an entry that another thread has
 * meanwhile removed from the table.
 */
#include "api/agent_ssh.h"

#include <openssl/crypto.h>

#include <utility>
#include <vector>

#include "base/text.h"

namespace halvo::api {

namespace {

// OPENSSL_cleanse overwrites the bytes in a way the compiler does not remove, as it may a memset
// of memory about to be dropped. It must run before clear(), which sets the size to zero.
void Wipe(std::string& secret) {
    if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

class PersistentAgentClient final : public AgentSSHClient {
public:
    explicit PersistentAgentClient(std::unique_ptr<sshx::PersistentClient> client) : client_(std::move(client)) {}
    bool Alive() override { return client_->Alive(); }
    Status Close() override { return client_->Close(); }
    sshx::ExecOutcome Exec(const Context& ctx, const std::string& command, int timeoutSeconds) override {
        return client_->Exec(ctx, command, timeoutSeconds);
    }

private:
    std::unique_ptr<sshx::PersistentClient> client_;
};

}  // namespace

AgentSSHOpener DefaultAgentSSHOpener(sshx::ConnectOptions options) {
    // The opener owns its options, so it can be called again and again after the caller's options
    // are gone.
    return [options = std::move(options)](const Context& ctx, const sshx::Target& target,
                                          int timeoutSeconds) -> Result<std::unique_ptr<AgentSSHClient>> {
        auto client = sshx::OpenClient(ctx, target, timeoutSeconds, options);
        if (!client) return Fail(client.error());
        return std::make_unique<PersistentAgentClient>(std::move(*client));
    };
}

AgentSSHOpener AgentSSHOpenerFromExecutor(std::shared_ptr<const sshx::Executor> executor) {
    return [executor = std::move(executor)](const Context&, const sshx::Target& target,
                                            int) -> Result<std::unique_ptr<AgentSSHClient>> {
        return std::make_unique<ExecutorBackedAgentClient>(executor, target);
    };
}

// ---- ExecutorBackedAgentClient ----

ExecutorBackedAgentClient::ExecutorBackedAgentClient(std::shared_ptr<const sshx::Executor> executor,
                                                     sshx::Target target)
    : exec_(std::move(executor)), target_(std::move(target)) {}

// A client destroyed without Close still wipes its secret; after an earlier Close the string is
// empty and nothing is left to do.
ExecutorBackedAgentClient::~ExecutorBackedAgentClient() { (void)Close(); }

Status ExecutorBackedAgentClient::Close() {
    std::lock_guard<std::mutex> g(mu_);
    Wipe(target_.secret);
    return Ok();
}

sshx::ExecOutcome ExecutorBackedAgentClient::Exec(const Context& ctx, const std::string& command,
                                                  int timeoutSeconds) {
    // A copy, so that Close never waits for a running command.
    sshx::Target target;
    {
        std::lock_guard<std::mutex> g(mu_);
        target = target_;
    }
    auto out = exec_->Exec(ctx, target, command, timeoutSeconds);
    // The local copy carries the secret too, so it is wiped as soon as the executor returns,
    // whatever the outcome.
    Wipe(target.secret);
    return out;
}

// ---- AgentSSHPool ----

sshx::ExecOutcome AgentSSHPool::Run(const Context& ctx, const std::string& sessionId, const std::string& serverId,
                                    const std::string& command, const sshx::Target& target, int timeoutSeconds) {
    auto entry = Acquire(ctx, sessionId, serverId, timeoutSeconds, target);
    if (!entry) return sshx::ExecOutcome{{}, entry.error()};
    auto first = RunOnce(ctx, **entry, command, timeoutSeconds);
    // A live connection means the command itself failed: no retry.
    if (first.ok() || (*entry)->client->Alive()) return first;
    // The drop must come before Acquire, which would otherwise find the dead entry and return it.
    // If another task has already replaced the entry, the drop leaves the new one and Acquire
    // returns it without opening.
    DropEntry(sessionId, serverId, *entry);
    auto fresh = Acquire(ctx, sessionId, serverId, timeoutSeconds, target);
    if (!fresh) return first;
    return RunOnce(ctx, **fresh, command, timeoutSeconds);
}

SshRunFn AgentSSHPool::Runner(std::string sessionId, std::string serverId) {
    // The runner keeps a plain pointer to the pool, so the pool must outlive it.
    return [this, sessionId = std::move(sessionId), serverId = std::move(serverId)](
               const Context& ctx, const sshx::Target& target, const std::string& command, int timeoutSeconds) {
        return Run(ctx, sessionId, serverId, command, target, timeoutSeconds);
    };
}

sshx::ExecOutcome AgentSSHPool::RunOnce(const Context& ctx, Entry& entry, const std::string& command,
                                        int timeoutSeconds) {
    std::lock_guard<std::mutex> g(entry.mu);
    return entry.client->Exec(ctx, command, timeoutSeconds);
}

Result<AgentSSHPool::EntryPtr> AgentSSHPool::Acquire(const Context& ctx, const std::string& sessionId,
                                                     const std::string& serverId, int timeoutSeconds,
                                                     const sshx::Target& target) {
    {
        std::lock_guard<std::mutex> g(mu_);
        if (auto s = clients_.find(sessionId); s != clients_.end()) {
            // On a hit the target and time-out are ignored: they count only when a connection is
            // opened. The shared pointer is copied under the lock, so a later removal cannot free
            // the entry in use.
            if (auto e = s->second.find(serverId); e != s->second.end() && e->second->client) return e->second;
        }
    }
    // Opened outside the table lock: a slow set-up holds up no one else.
    auto client = opener_(ctx, target, timeoutSeconds);
    // Leaving before the table is touched means a failed open creates no empty slot.
    if (!client) return Fail(client.error());
    EntryPtr existing;
    {
        std::lock_guard<std::mutex> g(mu_);
        auto& entries = clients_[sessionId];
        auto& slot = entries[serverId];
        if (slot && slot->client) {
            existing = slot;
        } else {
            slot = std::make_shared<Entry>();
            slot->client = std::move(*client);
            return slot;
        }
    }
    // Lost the race: the entry stored meanwhile is used, ours is closed.
    (void)(*client)->Close();
    return existing;
}

void AgentSSHPool::DropEntry(const std::string& sessionId, const std::string& serverId, const EntryPtr& entry) {
    {
        std::lock_guard<std::mutex> g(mu_);
        if (auto s = clients_.find(sessionId); s != clients_.end()) {
            if (auto e = s->second.find(serverId); e != s->second.end() && e->second == entry) s->second.erase(e);
        }
    }
    if (entry && entry->client) (void)entry->client->Close();
}

void AgentSSHPool::CloseForSession(const std::string& sessionId) {
    std::map<std::string, EntryPtr> entries;
    {
        std::lock_guard<std::mutex> g(mu_);
        auto s = clients_.find(sessionId);
        if (s == clients_.end()) return;
        // The session's map is moved out under the lock and its connections are closed after it. A
        // task that looks the session up from here on opens a new connection.
        entries = std::move(s->second);
        clients_.erase(s);
    }
    for (auto& [serverId, entry] : entries) {
        if (entry->client) (void)entry->client->Close();
    }
}

// ---- the agent's entries ----

Result<model::SSHExecResult> AgentExecSSH(Service& svc, const Context& ctx, const std::string& sessionId,
                                          const model::SSHExecInput& in) {
    // The pool compares keys exactly, so an untrimmed " id " would get a second connection beside
    // the one of "id".
    return ExecSSHWith(svc, ctx, svc.AgentSSH().Runner(sessionId, TrimSpaceCopy(in.server_id)), in);
}

Result<model::ServiceOperationResult> AgentExecService(Service& svc, const Context& ctx,
                                                       const std::string& sessionId,
                                                       const model::ServiceOperationInput& in) {
    auto service = FindService(svc, ctx, in);
    if (!service) return ExecServiceWith(svc, ctx, ExecutorRunner(svc.SshExecutor()), in);
    // The key is the server id of the service found, so its actions share the connection of plain
    // commands to that server.
    return ExecServiceWith(svc, ctx, svc.AgentSSH().Runner(sessionId, service->server_id), in);
}

}  // namespace halvo::api
