/*
 * Drives one core process through a repeating mix of SSH, SFTP, shell, scan, agent and settings
 * requests, and measures what the process holds on to. Start has to come first: it launches the
 * fake chat server and the core, then registers the servers that the operations use. Run picks an
 * operation by index; each sends requests through Call, which matches replies by id in the core's
 * output lines, and reports an empty string or what went wrong. The operations share one remote
 * file, so their order matters. Sample and Settle read the process figures between operations.
 */
#include "soak.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace halvo::testing {

namespace {

using namespace std::chrono_literals;
using Json = CoreDriver::Json;

constexpr auto kCallLimit = 60s;  // a generous bound on one operation; never reached when all is well

// A file that cannot be read gives an empty string, which Start and ReadSshdEnv both treat as
// something missing.
std::string Slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A loopback TCP socket bound to a free port and never listening: while it
// stays open, connections to that port are refused and no other program
// takes it. -1 when it cannot be made.
int BindWithoutListening(int& port) {
    // The port in the address stays 0, so bind picks a free one and getsockname reads it back. The
    // caller's port is left alone on failure.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

}  // namespace

// Takes lines such as export SSHD_PORT='2222', drops the prefix and one pair of single quotes, and
// keeps 2222. Lines without an equals sign are skipped. The port and the pid are required and must
// be numbers, since stoi and stol throw on anything else; the host keeps its default.
std::optional<SoakSshd> ReadSshdEnv(const std::string& dir) {
    std::map<std::string, std::string> vars;
    std::istringstream in(Slurp(dir + "/env"));
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("export ")) line.erase(0, 7);
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') value = value.substr(1, value.size() - 2);
        vars[line.substr(0, eq)] = value;
    }
    if (vars["SSHD_PORT"].empty() || vars["SSHD_PID"].empty()) return std::nullopt;
    SoakSshd s;
    s.port = std::stoi(vars["SSHD_PORT"]);
    s.pid = static_cast<pid_t>(std::stol(vars["SSHD_PID"]));
    s.user = vars["SSHD_USER"];
    s.key_ed25519 = vars["SSHD_KEY_ED25519"];
    return s;
}

// ---- Soak ----

Soak::Soak(std::string core_binary, std::string dir, SoakSshd sshd)
    : binary_(std::move(core_binary)), dir_(std::move(dir)), sshd_(std::move(sshd)) {}

// Removes the remote file if the mix stopped between upload and delete. The outcome is ignored,
// because the file may well be gone already. The members go afterwards in reverse order, so the
// core ends before the chat server it talks to.
Soak::~Soak() {
    if (core_ && !server_.empty()) {
        std::string ignored;
        Call("sftp.operation",
             Json{{"server_id", server_}, {"operation", "delete"}, {"remote_path", remote_}, {"confirm_risk", true}},
             ignored);
    }
    if (closedFd_ >= 0) ::close(closedFd_);
}

pid_t Soak::CorePid() const { return core_ ? core_->Pid() : 0; }
std::string Soak::CoreStderr() const { return core_ ? core_->Stderr() : ""; }

// Sends one request and waits for the reply with its id. It writes to failure when something goes
// wrong and does not clear it on success, so callers start with an empty string.
Json Soak::Call(const std::string& method, const Json& params, std::string& failure) {
    // Taken before the request goes out, so that a quick reply cannot land ahead of the search.
    const std::size_t mark = core_->LineCount();
    const std::int64_t id = core_->Request(method, params);
    // Notifications and other replies may come in between; the id singles out the right line.
    auto i = core_->WaitLine(
        [id](const CoreDriver::Line& l) {
            const Json& v = l.value;
            return v.is_object() && v.contains("id") && v["id"].is_number() && v["id"].get<std::int64_t>() == id;
        },
        kCallLimit, mark);
    if (!i) {
        failure = method + ": no reply";
        return Json();
    }
    Json reply = core_->LineAt(*i).value;
    // The whole reply goes into the text, which lets Shell and Records look for the message of an
    // error they expect.
    if (!reply.contains("result")) {
        failure = method + ": " + reply.dump();
        return Json();
    }
    return reply["result"];
}

// The search includes the line from itself, so a caller looking for the next event passes the
// index of the last one plus one.
std::optional<std::size_t> Soak::AgentEvent(const std::string& session, const std::set<std::string>& types,
                                            std::size_t from) {
    return core_->WaitLine(
        [&](const CoreDriver::Line& l) {
            const Json& v = l.value;
            if (!v.is_object() || v.value("method", "") != "agent.event") return false;
            const Json& p = v["params"];
            return p.value("session_id", "") == session && types.contains(p.value("type", ""));
        },
        kCallLimit, from);
}

std::string Soak::Start() {
    std::filesystem::create_directories(dir_ + "/home");
    const std::string key = Slurp(sshd_.key_ed25519);
    if (key.empty()) return "cannot read the key " + sshd_.key_ed25519;
    // The chat server comes before the core's engine setup, which needs its address.
    chat_ = std::make_unique<FakeChatServer>();
    // The database, vault, agent and home folders all lie under dir_, which keeps the user's own
    // settings out of the run.
    core_ = std::make_unique<CoreDriver>(binary_, std::map<std::string, std::string>{
                                                      {"HALVO_DB", dir_ + "/core.db"},
                                                      {"HALVO_VAULT_DIR", dir_ + "/vault"},
                                                      {"HALVO_AGENT_DIR", dir_ + "/agent"},
                                                      {"HOME", dir_ + "/home"},
                                                      {"XDG_CONFIG_HOME", dir_ + "/home/config"},
                                                  });
    std::string failure;
    // One object serves for three registrations: the right key, then a wrong password, then the
    // same wrong password on a port that refuses connections.
    Json server = {{"name", "soak"}, {"host", sshd_.host},     {"port", sshd_.port},
                   {"username", sshd_.user}, {"auth_type", "ssh_key"}, {"secret", key}};
    server_ = Call("servers.create", server, failure).value("id", "");
    server["name"] = "soak-refused";
    server["auth_type"] = "password";
    server["secret"] = "not-the-password";
    refused_ = Call("servers.create", server, failure).value("id", "");
    int closedPort = 0;
    // The descriptor is kept until the destructor. If it were closed earlier, another program
    // could take the port and the connection might no longer be refused.
    closedFd_ = BindWithoutListening(closedPort);
    if (closedFd_ < 0) return "cannot hold a port that refuses connections";
    server["name"] = "soak-closed-port";
    server["port"] = closedPort;
    closed_ = Call("servers.create", server, failure).value("id", "");
    // The engine points at the fake chat server, so the replies AgentRun queues there are what the
    // agent gets from its model.
    Call("agent.engine.set",
         Json{{"id", "soak"}, {"type", "api_key"}, {"protocol", "openai"}, {"base_url", chat_->url() + "/v1"},
              {"model", "m"}, {"api_key", "k"}},
         failure);
    Call("agent.engine.activate", Json{{"id", "soak"}}, failure);
    Call("settings.set", Json{{"key", "agent.confirm_policy"}, {"value", "smart"}}, failure);
    // The temporary stream is closed at the end of the statement, so all 65536 bytes are in the
    // file before the first upload.
    std::ofstream(dir_ + "/up.bin", std::ios::binary) << std::string(64 * 1024, 's');
    // The process id and a random number keep two soaks against the same sshd from using the same
    // remote file.
    remote_ = "/tmp/halvo-soak-" + std::to_string(getpid()) + "-" + std::to_string(std::random_device{}()) + ".bin";
    // An error in one of the agent or settings calls above is still here, even if the calls after
    // it succeeded.
    return failure;
}

// The index wraps at kMix, so 19 runs case 4. Indexes should go up one by one: the download in
// case 5 and the rename in case 11 need the file that case 4 uploads.
std::string Soak::Run(int i) {
    switch (i % kMix) {
        case 0: return Exec(server_, "echo soak", 30, "");
        // The command outlasts its limit of one second, so the timeout is the outcome that counts
        // as right.
        case 1: return Exec(server_, "sleep 5", 1, "context deadline exceeded");
        case 2: return Exec(refused_, "true", 30, "server refused the password");
        case 3: return Sftp("ls", "", "/tmp");
        case 4: return Sftp("upload", dir_ + "/up.bin", remote_);
        case 5: return Sftp("download", dir_ + "/down.bin", remote_);
        case 6: return Shell();
        case 7: return Scan();
        case 8: return AgentRun(false);
        case 9: return AgentRun(true);
        // The numbers and their line ends come to 528894 bytes, enough to need many reads on the
        // way.
        case 10: return Exec(server_, "seq 1 90000", 30, "");
        case 11: return SftpMoveAndDelete();
        case 12: return Servers();
        case 13: return Records();
        default: return Exec(closed_, "true", 30, "dial tcp");
    }
}

// `failing` empty: the command must succeed; else its stderr must hold it.
std::string Soak::Exec(const std::string& server, const std::string& command, int timeout, const std::string& failing) {
    // A login or command that goes wrong is expected as a normal result with status "failed". An
    // error reply from the core is a failure even when failing is set, and so is a command that
    // succeeds when it should not.
    std::string failure;
    Json r = Call("ssh.exec", Json{{"server_id", server}, {"command", command}, {"timeout_seconds", timeout}}, failure);
    if (!failure.empty()) return failure;
    const std::string status = r.value("status", "");
    if (failing.empty() ? status == "success"
                        : status == "failed" && r.value("stderr", "").find(failing) != std::string::npos)
        return "";
    return "ssh.exec " + command + ": " + r.dump();
}

std::string Soak::Sftp(const std::string& operation, const std::string& local, const std::string& remote) {
    std::string failure;
    Json params = {{"server_id", server_}, {"operation", operation}, {"remote_path", remote}};
    // A listing has no local side, so the parameter is left out.
    if (!local.empty()) params["local_path"] = local;
    Json r = Call("sftp.operation", params, failure);
    if (!failure.empty()) return failure;
    return r.value("status", "") == "success" ? "" : "sftp " + operation + ": " + r.dump();
}

// Moves the transferred file aside and deletes it; the next upload puts it
// back.
std::string Soak::SftpMoveAndDelete() {
    // The delete uses the new name, so it succeeds only if the rename really moved the file.
    const std::string moved = remote_ + ".moved";
    std::string failure;
    Json r = Call("sftp.operation",
                  Json{{"server_id", server_}, {"operation", "rename"}, {"remote_path", remote_},
                       {"target_path", moved}},
                  failure);
    if (!failure.empty()) return failure;
    if (r.value("status", "") != "success") return "sftp rename: " + r.dump();
    r = Call("sftp.operation",
             Json{{"server_id", server_}, {"operation", "delete"}, {"remote_path", moved}, {"confirm_risk", true}},
             failure);
    if (!failure.empty()) return failure;
    return r.value("status", "") == "success" ? "" : "sftp delete: " + r.dump();
}

// A server created, renamed, seen in the list and deleted again, so the
// list stays as long as it was.
std::string Soak::Servers() {
    std::string failure;
    // The counter gives each round its own names, so an entry left by a round that stopped early
    // is not mistaken for this one.
    const std::string tag = std::to_string(++servers_);
    Json server = {{"name", "soak-new-" + tag}, {"host", sshd_.host}, {"port", sshd_.port},
                   {"username", sshd_.user}, {"auth_type", "password"}, {"secret", "s"}};
    const std::string id = Call("servers.create", server, failure).value("id", "");
    if (!failure.empty()) return failure;
    // The update reuses the object from the create, now with the id and a new name but without the
    // secret.
    server["id"] = id;
    server["name"] = "soak-renamed-" + tag;
    server.erase("secret");
    Call("servers.update", server, failure);
    if (!failure.empty()) return failure;
    const Json list = Call("servers.list", Json::object(), failure);
    if (!failure.empty()) return failure;
    bool listed = false;
    // Both id and name must match: an entry still under its old name does not count.
    for (const Json& s : list) listed = listed || (s.value("id", "") == id && s.value("name", "") == server["name"]);
    if (!listed) return "servers.list has no renamed " + id + ": " + list.dump();
    Call("servers.delete", Json{{"id", id}}, failure);
    return failure;
}

// The audit log's newest entries, the settings, a setting flipped and a
// value it refuses.
std::string Soak::Records() {
    std::string failure;
    const Json logs = Call("audit.list", Json{{"server_id", server_}, {"limit", 50}}, failure);
    if (!failure.empty()) return failure;
    // An empty log is a failure too, so this relies on earlier operations having left entries for
    // server_.
    if (!logs.is_array() || logs.empty()) return "audit.list: " + logs.dump();
    const Json settings = Call("settings.list", Json::object(), failure);
    if (!failure.empty()) return failure;
    std::string theme;
    for (const Json& s : settings)
        if (s.value("key", "") == "ui.theme_mode") theme = s.value("value", "");
    // A missing or unknown theme counts as not dark and is set to dark, so the value sent differs
    // from the one read.
    Call("settings.set", Json{{"key", "ui.theme_mode"}, {"value", theme == "dark" ? "light" : "dark"}}, failure);
    if (!failure.empty()) return failure;
    Call("settings.set", Json{{"key", "ui.theme_mode"}, {"value", "purple"}}, failure);
    // Here the error is the success. failure was empty before the last call, so the text can only
    // come from that call; if it is still empty, the bad value was accepted.
    return failure.find("ui.theme_mode must be") != std::string::npos ? "" : "a refused setting: " + failure;
}

std::string Soak::Shell() {
    std::string failure;
    const std::string id = Call("ssh.shell.open", Json{{"server_id", server_}}, failure).value("session_id", "");
    if (!failure.empty()) return failure;
    // Taken before the write and the close, because the closed event may arrive before the reply
    // to the close.
    const std::size_t mark = core_->LineCount();
    Call("ssh.shell.write", Json{{"session_id", id}, {"input", "echo soak\n"}}, failure);
    Call("ssh.shell.close", Json{{"session_id", id}}, failure);
    if (!failure.empty()) return failure;
    // The shell is gone once its last event says closed.
    auto closed = core_->WaitLine(
        [&](const CoreDriver::Line& l) {
            const Json& v = l.value;
            return v.is_object() && v.value("method", "") == "ssh.shell.output" &&
                   v["params"].value("session_id", "") == id && v["params"].value("closed", false);
        },
        kCallLimit, mark);
    if (!closed) return "shell " + id + " never closed";
    // A closed shell takes no more input.
    Call("ssh.shell.write", Json{{"session_id", id}, {"input", "echo late\n"}}, failure);
    // The late write has to fail with this message; an accepted write leaves failure empty and is
    // reported.
    return failure.find("ssh shell session not found") != std::string::npos ? ""
                                                                            : "write to a closed shell: " + failure;
}

std::string Soak::Scan() {
    std::string failure;
    Json r = Call("scan.record", Json{{"server_id", server_}}, failure);
    if (!failure.empty()) return failure;
    return r["job"].value("status", "") == "success" ? "" : "scan: " + r.dump();
}

// Plays one agent run against queued model replies. Without cancel it must reach "done" with all
// tool results ok; with cancel it is stopped during its command and must end in "error".
std::string Soak::AgentRun(bool cancel) {
    std::string failure;
    const std::string session = Call("agent.session.start", Json{{"title", "soak"}}, failure).value("session_id", "");
    if (!failure.empty()) return failure;
    // The number goes into the tool call ids, so the third run has "ls3" and "up3" and no two runs
    // share one.
    const std::string tag = std::to_string(++runs_);
    auto command = [&](const std::string& id, const std::string& c) {
        return FakeToolCall{id + tag, "run_command", Json{{"server_id", server_}, {"command", c}}.dump()};
    };
    if (cancel) {
        // Replies are queued before the message is sent, since the agent asks for one right away.
        // A run to be cancelled gets just the tool call; the other needs a second reply, plain
        // text, to finish after its tools.
        chat_->Push(OpenAIStream({}, {command("slow", "sleep 10")}));
    } else {
        // Two commands to one server: one pooled connection for both.
        chat_->Push(OpenAIStream({}, {command("ls", "ls /"), command("up", "uptime")}));
        chat_->Push(OpenAIStream({"soak"}));
    }
    const std::size_t mark = core_->LineCount();
    Call("agent.message.send", Json{{"session_id", session}, {"text", "soak " + tag}}, failure);
    if (!failure.empty()) return failure;

    // Answers every step that waits for a confirmation; stops at the run's
    // end or, when cancelling, once the command runs on the sshd.
    std::size_t from = mark;
    for (;;) {
        std::set<std::string> types = {"awaiting_confirm", "done", "error"};
        // A command that needs no confirmation sends no awaiting_confirm, so a cancelled run also
        // watches for the proposal.
        if (cancel) types.insert("tool_proposed");
        auto i = AgentEvent(session, types, from);
        if (!i) return "agent run " + tag + " did not end";
        const Json event = core_->LineAt(*i).value["params"];
        // Moves past the handled event; otherwise the same confirmation would be found and
        // answered again.
        from = *i + 1;
        const std::string type = event.value("type", "");
        if (type == "awaiting_confirm") {
            Call("agent.step.confirm", Json{{"session_id", session}, {"step_id", event["step_id"]}, {"approved", true}},
                 failure);
            if (!failure.empty()) return failure;
            // A cancelled run leaves the loop's waiting part here, because its command has just
            // been approved.
            if (!cancel) continue;
        } else if (type == "tool_proposed") {
            if (!event.value("auto_approved", false)) continue;  // its awaiting_confirm follows
        } else if (cancel) {
            return "agent run " + tag + " ended before it was cancelled: " + event.dump();
        } else if (type != "done") {
            return "agent run " + tag + ": " + event.dump();
        } else {
            // A run can reach "done" although one of its commands failed, so the results are
            // checked one by one.
            for (const Json& e : core_->AgentEvents(session)) {
                if (e.value("type", "") == "tool_result" && e.value("status", "") != "ok")
                    return "agent run " + tag + ": " + e.dump();
            }
            return "";
        }
        // Cancelling: once the pooled connection stands, the command is on
        // its way (or running); the cancel then ends it.
        const auto deadline = std::chrono::steady_clock::now() + kCallLimit;
        // If no connection shows up within the limit, the cancel is sent anyway and the checks
        // below judge the result.
        while (TcpConnectionsTo(core_->Pid(), sshd_.port) == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        Call("agent.session.cancel", Json{{"session_id", session}}, failure);
        if (!failure.empty()) return failure;
        auto end = AgentEvent(session, {"done", "error"}, from);
        if (!end) return "cancelled run " + tag + " did not end";
        const Json last = core_->LineAt(*end).value["params"];
        // A "done" here means that the run finished in spite of the cancel.
        return last.value("type", "") == "error" ? "" : "cancelled run " + tag + ": " + last.dump();
    }
}

// The values follow the field order of SoakSample. They are read one after another, so they may
// not describe quite the same moment.
SoakSample Soak::Sample(int operations) const {
    const pid_t pid = core_->Pid();
    return {operations,           OpenFdCount(pid), ThreadCount(pid),  TcpConnectionsTo(pid, sshd_.port),
            ChildCount(sshd_.pid), ResidentKiB(pid), AnonymousKiB(pid)};
}

// The time is checked after a sample is taken, so even a limit of zero gives one. At the deadline
// the sample may still be over the bounds; the caller has to compare the figures itself.
SoakSample Soak::Settle(int operations, int children, int fds, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        SoakSample s = Sample(operations);
        if ((s.connections == 0 && s.sshd_children <= children && s.fds <= fds) ||
            std::chrono::steady_clock::now() >= deadline)
            return s;
        std::this_thread::sleep_for(20ms);
    }
}

}  // namespace halvo::testing
