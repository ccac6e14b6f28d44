#include "core_driver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace halvo::testing {

std::vector<std::string> MergedEnvironment(const std::map<std::string, std::string>& extra) {
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
        std::string kv(*e);
        if (auto eq = kv.find('='); eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : extra) merged[k] = v;
    std::vector<std::string> out;
    for (const auto& [k, v] : merged) out.push_back(k + "=" + v);
    return out;
}

CoreDriver::CoreDriver(const std::string& program, const std::map<std::string, std::string>& env) {
    int in[2], out[2], err[2], stop[2];
    // Close-on-exec: tests start processes from several threads at once.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC) || pipe2(stop, O_CLOEXEC)) {
        throw std::runtime_error("pipe2 failed");
    }
    std::vector<std::string> envStrings = MergedEnvironment(env);
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string prog = program;
    char* argv[] = {prog.data(), nullptr};

    ::signal(SIGPIPE, SIG_IGN);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        execve(argv[0], argv, envp.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    stopRead_ = stop[0];
    stopWrite_ = stop[1];
    reader_ = std::thread([this] { ReadLoop(); });
}

CoreDriver::~CoreDriver() {
    if (!exit_) (void)CloseAndWait(std::chrono::seconds(5));
    // A child of the core may still hold its output open.
    (void)!write(stopWrite_, "x", 1);
    reader_.join();
    for (int fd : {out_, err_, stopRead_, stopWrite_}) close(fd);
}

void CoreDriver::ReadLoop() {
    std::string pending;
    char buf[65536];
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
        pollfd fds[3] = {{outOpen ? out_ : -1, POLLIN, 0}, {errOpen ? err_ : -1, POLLIN, 0}, {stopRead_, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[2].revents) break;
        if (fds[0].revents) {
            const ssize_t n = read(out_, buf, sizeof buf);
            const auto now = Clock::now();
            if (n <= 0) {
                outOpen = false;
            } else {
                pending.append(buf, static_cast<std::size_t>(n));
                std::size_t nl;
                std::lock_guard<std::mutex> lock(mu_);
                while ((nl = pending.find('\n')) != std::string::npos) {
                    Line line{Json::parse(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(nl), nullptr,
                                          false),
                              pending.substr(0, nl), now};
                    if (line.value.is_discarded()) line.value = nullptr;
                    lines_.push_back(std::move(line));
                    pending.erase(0, nl + 1);
                }
                cv_.notify_all();
            }
        }
        if (fds[1].revents) {
            const ssize_t n = read(err_, buf, sizeof buf);
            if (n <= 0) {
                errOpen = false;
            } else {
                std::lock_guard<std::mutex> lock(mu_);
                stderr_.append(buf, static_cast<std::size_t>(n));
            }
        }
    }
    std::lock_guard<std::mutex> lock(mu_);
    outClosed_ = true;
    cv_.notify_all();
}

void CoreDriver::Send(const std::string& line) {
    std::string data = line + "\n";
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        const ssize_t n = write(in_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the core is gone; the wait that follows says so
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

std::int64_t CoreDriver::Request(const std::string& method, const Json& params) {
    const std::int64_t id = ++nextId_;
    Json req = {{"id", id}, {"method", method}};
    if (!params.is_null()) req["params"] = params;
    Send(req.dump());
    return id;
}

CoreDriver::Json CoreDriver::WaitReply(std::int64_t id, std::chrono::milliseconds limit) {
    auto i = WaitLine(
        [id](const Line& l) {
            const Json& v = l.value;
            return v.is_object() && v.contains("id") && v["id"].is_number() && v["id"].get<double>() == double(id);
        },
        limit);
    return i ? LineAt(*i).value : Json();
}

CoreDriver::Json CoreDriver::Call(const std::string& method, const Json& params, std::chrono::milliseconds limit) {
    return WaitReply(Request(method, params), limit);
}

std::optional<std::size_t> CoreDriver::WaitLine(const std::function<bool(const Line&)>& match,
                                                std::chrono::milliseconds limit, std::size_t from) {
    const auto deadline = Clock::now() + limit;
    std::unique_lock<std::mutex> lock(mu_);
    std::size_t i = from;
    for (;;) {
        for (; i < lines_.size(); ++i) {
            if (match(lines_[i])) return i;
        }
        if (outClosed_) return std::nullopt;
        if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && i == lines_.size()) return std::nullopt;
    }
}

std::optional<std::size_t> CoreDriver::WaitAgentEvent(const std::string& type, std::chrono::milliseconds limit,
                                                      std::size_t from, const std::string& session) {
    return WaitLine(
        [&](const Line& l) {
            const Json& v = l.value;
            if (!v.is_object() || v.value("method", "") != "agent.event" || !v.contains("params")) return false;
            const Json& p = v["params"];
            return p.value("type", "") == type && (session.empty() || p.value("session_id", "") == session);
        },
        limit, from);
}

std::vector<CoreDriver::Line> CoreDriver::Lines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
}

std::size_t CoreDriver::LineCount() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_.size();
}

CoreDriver::Line CoreDriver::LineAt(std::size_t i) const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_.at(i);
}

std::vector<CoreDriver::Json> CoreDriver::AgentEvents(const std::string& session) const {
    std::vector<Json> out;
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& l : lines_) {
        const Json& v = l.value;
        if (!v.is_object() || v.value("method", "") != "agent.event") continue;
        if (!session.empty() && v["params"].value("session_id", "") != session) continue;
        out.push_back(v["params"]);
    }
    return out;
}

std::string CoreDriver::Stderr() const {
    std::lock_guard<std::mutex> lock(mu_);
    return stderr_;
}

std::optional<int> CoreDriver::CloseAndWait(std::chrono::milliseconds limit) {
    if (exit_) return exit_;
    if (in_ >= 0) {
        close(in_);
        in_ = -1;
    }
    const auto deadline = Clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) break;
        if (r < 0 && errno != EINTR) return std::nullopt;
        if (Clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            exit_ = -SIGKILL;
            return std::nullopt;
        }
        // No child-exit notification to wait on without a signal handler:
        // look again shortly.
        usleep(2000);
    }
    exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return exit_;
}

}  // namespace halvo::testing
