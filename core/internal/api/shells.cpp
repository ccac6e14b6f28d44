/*
 * Keeps interactive SSH shells open between requests: opening one stores it in a mutex-guarded
 * table under a new id, and later calls find it by that id. When the service has an event sink, a
 * detached thread for each shell turns its output into events until the shell ends, then drops it
 * from the table. Table, thread and running requests share ownership of the shell, so closing it
 * cannot free it under another user. The sink must be set before a shell is opened, as the thread
 * copies it at that moment.
 */
#include "api/shells.h"

#include <atomic>
#include <thread>
#include <vector>

#include "api/server_admin.h"
#include "base/ids.h"
#include "base/text.h"
#include "store/inventory.h"

namespace halvo::api {

// ---- records ----

void SSHShellOpenInput::Read(FieldReader& r, SSHShellOpenInput& in) {
    r.Text("server_id", in.server_id);
    r.Int("cols", in.cols);
    r.Int("rows", in.rows);
    r.Int("timeout_seconds", in.timeout_seconds);
}

Json ToJson(const SSHShellOpenResult& r) {
    return Json{{"session_id", r.session_id}, {"server_id", r.server_id}, {"server_name", r.server_name},
                {"host", r.host},             {"port", r.port},           {"username", r.username},
                {"output", r.output}};
}

void SSHShellWriteInput::Read(FieldReader& r, SSHShellWriteInput& in) {
    r.Text("session_id", in.session_id);
    r.Text("input", in.input);
}

void SSHShellReadInput::Read(FieldReader& r, SSHShellReadInput& in) { r.Text("session_id", in.session_id); }

Json ToJson(const SSHShellReadResult& r) {
    return Json{{"output", r.output}, {"closed", r.closed}, {"error", r.error}};
}

void SSHShellResizeInput::Read(FieldReader& r, SSHShellResizeInput& in) {
    r.Text("session_id", in.session_id);
    r.Int("cols", in.cols);
    r.Int("rows", in.rows);
}

void SSHShellCloseInput::Read(FieldReader& r, SSHShellCloseInput& in) { r.Text("session_id", in.session_id); }

// ---- the table ----

namespace {

// Digits are found lowest first and put in front: 71 leaves 35 ("z"), then 1, giving "1z". Zero
// needs its own case, since the loop would return an empty string.
std::string Base36(unsigned long long v) {
    if (v == 0) return "0";
    std::string out;
    while (v) {
        out.insert(out.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[v % 36]);
        v /= 36;
    }
    return out;
}

// Limits the value while it is still 64 bits wide, so the cast cannot truncate: -5 becomes 0 and
// 3000000 becomes 1000000.
int ClampInt(std::int64_t v) {
    if (v < 0) return 0;
    if (v > 1'000'000) return 1'000'000;
    return static_cast<int>(v);
}

}  // namespace

// Ids come from the clock but strictly increase within the process, even if the clock stands still
// or steps back: with 100 as the last value and the clock at 100, the next is 101.
std::string NewShellID() {
    static std::atomic<long long> last{0};
    long long now = UnixNanos();
    long long prev = last.load();
    long long next;
    // When another thread got in first, the failed exchange loads its value into prev, so the next
    // round goes beyond it and two callers cannot get the same number.
    do {
        next = now > prev ? now : prev + 1;
    } while (!last.compare_exchange_weak(prev, next));
    return "rpc-" + Base36(static_cast<unsigned long long>(next));
}

// The lock covers both the check for a free id and the insertion, so no other call can take the id
// in between.
std::string ShellTable::Add(std::shared_ptr<sshx::Shell> shell) {
    std::lock_guard<std::mutex> g(mu_);
    std::string id = NewShellID();
    while (shells_.count(id)) id = NewShellID();  // cannot happen within one process; cheap to be sure
    shells_[id] = std::move(shell);
    return id;
}

// Returns a share of the shell, not a reference into the map, so the caller can go on using it
// without the lock even if it is removed meanwhile. Null means an unknown id.
std::shared_ptr<sshx::Shell> ShellTable::Find(const std::string& id) {
    std::lock_guard<std::mutex> g(mu_);
    auto it = shells_.find(id);
    return it == shells_.end() ? nullptr : it->second;
}

// Hands the shell to the caller, who closes it outside the lock. If two calls race for the same
// id, one gets the shell and the other null.
std::shared_ptr<sshx::Shell> ShellTable::Remove(const std::string& id) {
    std::lock_guard<std::mutex> g(mu_);
    auto it = shells_.find(id);
    if (it == shells_.end()) return nullptr;
    auto shell = std::move(it->second);
    shells_.erase(it);
    return shell;
}

// Removes the entry only while it still holds this very shell; when a close request has already
// taken it out, nothing happens.
void ShellTable::RemoveIf(const std::string& id, const sshx::Shell* shell) {
    std::lock_guard<std::mutex> g(mu_);
    auto it = shells_.find(id);
    if (it != shells_.end() && it->second.get() == shell) shells_.erase(it);
}

std::size_t ShellTable::Size() {
    std::lock_guard<std::mutex> g(mu_);
    return shells_.size();
}

// Empties the table under the lock but closes the shells after releasing it, because ending a
// shell makes its forwarder call RemoveIf, which needs the same mutex.
void ShellTable::CloseAll() {
    std::vector<std::shared_ptr<sshx::Shell>> all;
    {
        std::lock_guard<std::mutex> g(mu_);
        // This leaves null pointers in the map; clearing it under the same lock keeps Find from
        // ever returning one of them.
        for (auto& [id, shell] : shells_) all.push_back(std::move(shell));
        shells_.clear();
    }
    for (auto& shell : all) (void)shell->Close();
}

// ---- the methods ----

Result<SSHShellOpenResult> OpenSSHShell(Service& svc, const Context& ctx, const SSHShellOpenInput& in) {
    const std::string serverId = TrimSpaceCopy(in.server_id);
    if (serverId.empty()) return Fail("server id is required");
    auto server = store::GetServer(ctx, svc.Store(), serverId);
    if (!server) return Fail(server.error());
    auto target = SshTargetForServer(svc, ctx, *server);
    if (!target) return Fail(target.error());
    auto shell = sshx::OpenShell(ctx, *target, ClampInt(in.cols), ClampInt(in.rows), ClampInt(in.timeout_seconds),
                                 svc.SshOptions());
    if (!shell) return Fail(shell.error());
    // The shell must be in the table before its forwarder starts. Otherwise a shell that ends at
    // once could be removed before it was added, and the dead entry would stay.
    const std::string id = svc.Shells().Add(*shell);
    ForwardShellOutput(svc, id, *shell);
    SSHShellOpenResult r;
    r.session_id = id;
    r.server_id = server->id;
    r.server_name = server->name;
    r.host = server->host;
    // A server stored without a port reports the default one, so the client does not show 0.
    r.port = server->port > 0 ? server->port : sshx::kDefaultPort;
    r.username = server->username;
    return r;
}

Result<std::shared_ptr<sshx::Shell>> ShellForID(Service& svc, const std::string& sessionId) {
    const std::string id = TrimSpaceCopy(sessionId);
    if (id.empty()) return Fail("ssh shell session id is required");
    auto shell = svc.Shells().Find(id);
    if (!shell) return Fail("ssh shell session not found");
    return shell;
}

// The input goes to the shell untrimmed, since spaces, newlines and control characters are
// keystrokes here. Only the session id is trimmed for the lookup, and the reply repeats it as
// given.
Result<model::OperationResult> WriteSSHShell(Service& svc, const std::string& sessionId, const std::string& input) {
    auto shell = ShellForID(svc, sessionId);
    if (!shell) return Fail(shell.error());
    HALVO_TRY((*shell)->Write(input));
    return model::OperationResult{sessionId, "success", "sent"};
}

// An error of the shell itself travels in the result beside any output read; the call fails only
// when the id finds no shell.
Result<SSHShellReadResult> ReadSSHShell(Service& svc, const std::string& sessionId) {
    auto shell = ShellForID(svc, sessionId);
    if (!shell) return Fail(shell.error());
    auto r = (*shell)->Read();
    return SSHShellReadResult{std::move(r.output), r.closed, std::move(r.error)};
}

Result<model::OperationResult> ResizeSSHShell(Service& svc, const std::string& sessionId, std::int64_t cols,
                                              std::int64_t rows) {
    auto shell = ShellForID(svc, sessionId);
    if (!shell) return Fail(shell.error());
    HALVO_TRY((*shell)->Resize(ClampInt(cols), ClampInt(rows)));
    return model::OperationResult{sessionId, "success", "resized"};
}

// Closing an unknown or already closed id still reports success, so a client may repeat it. The
// shell leaves the table before Close runs, so later requests no longer find it.
Result<model::OperationResult> CloseSSHShell(Service& svc, const std::string& sessionId) {
    // Exactly as given, not trimmed.
    if (auto shell = svc.Shells().Remove(sessionId)) (void)shell->Close();
    return model::OperationResult{sessionId, "success", "closed"};
}

// Without a sink no thread is started: output is then fetched through ssh.shell.read, and the
// entry stays until it is closed by request or with the service.
void ForwardShellOutput(Service& svc, const std::string& sessionId, std::shared_ptr<sshx::Shell> shell) {
    if (!svc.HasEventSink()) return;
    // The task holds what it needs itself: it may outlive the request and,
    // in tests, the service.
    EventSink sink = svc.Sink();
    // Shared ownership keeps the table valid for the final RemoveIf even when the service is
    // already gone.
    std::shared_ptr<ShellTable> table = svc.ShellsPtr();
    std::thread([sink = std::move(sink), table = std::move(table), id = sessionId, shell = std::move(shell)] {
        // Keys in ascending order: the payload is a map on the wire.
        auto event = [&](bool closed, const std::string& error, std::string output) {
            Json params = Json::object();
            params["closed"] = closed;
            params["error"] = error;
            params["output"] = std::move(output);
            params["session_id"] = id;
            sink("ssh.shell.output", params);
        };
        while (true) {
            auto ev = shell->NextOutput();
            // The closing event is the last one sent for a session; it carries the reason in error
            // and no output.
            if (ev.ended) {
                event(true, ev.error, "");
                break;
            }
            // Output up to the limit goes out as one event, and an empty piece sends none.
            if (ev.output.size() <= kMaxShellEventBytes) {
                if (!ev.output.empty()) event(false, "", std::move(ev.output));
                continue;
            }
            // Output merged while the reader lagged goes out in pieces, so
            // that no reader has to take megabytes in one line.
            for (auto& piece : sshx::SplitChunks(ev.output, kMaxShellEventBytes)) event(false, "", std::move(piece));
        }
        // Runs after the closing event, so an ended shell needs no close request to leave the
        // table.
        table->RemoveIf(id, shell.get());
    }).detach();
}

// Only open uses the request's context, for reading the server and connecting; the other methods
// act on a shell that is already open and find it by session id.
void RegisterShellMethods(MethodTable& t) {
    t.Add<SSHShellOpenInput>("ssh.shell.open", Decoding::Always,
                             [](Service& svc, const Context& ctx, const SSHShellOpenInput& in) -> Result<Json> {
                                 return Wire(OpenSSHShell(svc, ctx, in));
                             });
    t.Add<SSHShellWriteInput>("ssh.shell.write", Decoding::Always,
                              [](Service& svc, const Context&, const SSHShellWriteInput& in) -> Result<Json> {
                                  return Wire(WriteSSHShell(svc, in.session_id, in.input));
                              });
    t.Add<SSHShellReadInput>("ssh.shell.read", Decoding::Always,
                             [](Service& svc, const Context&, const SSHShellReadInput& in) -> Result<Json> {
                                 return Wire(ReadSSHShell(svc, in.session_id));
                             });
    t.Add<SSHShellResizeInput>("ssh.shell.resize", Decoding::Always,
                               [](Service& svc, const Context&, const SSHShellResizeInput& in) -> Result<Json> {
                                   return Wire(ResizeSSHShell(svc, in.session_id, in.cols, in.rows));
                               });
    t.Add<SSHShellCloseInput>("ssh.shell.close", Decoding::Always,
                              [](Service& svc, const Context&, const SSHShellCloseInput& in) -> Result<Json> {
                                  return Wire(CloseSSHShell(svc, in.session_id));
                              });
}

}  // namespace halvo::api
