// The default process runner on POSIX systems.
//
// The core is multithreaded, so children are started with posix_spawn: no
// code of ours runs between fork and exec, and nothing is allocated there.
// Each child gets its own process group, so a cancel can kill whatever it
// started as well. Only the three pipes reach it: the core's own standard
// input carries requests and must never be read by a tool.
//
// Error texts of Run:
//   "start <program>: <reason>"      the program could not be started
//   "exit status <n>"                it exited with a non-zero status
//   "signal: <name>"                 it was ended by a signal ("signal: killed")
//   "context canceled" / "context deadline exceeded"
//                                    the context ended and the group was killed
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "agent/cli.h"
#include "base/text.h"

extern char** environ;

namespace halvo::agent {

namespace {

// How often a run looks at its context while nothing else happens.
constexpr int kContextPollMs = 20;

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    bool open() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read, write;
};

Result<Pipe> MakePipe() {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return Failf("pipe: {}", std::strerror(errno));
    return Pipe{Fd(p[0]), Fd(p[1])};
}

bool IsExecutableFile(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A descriptor that becomes readable when the process exits; -1 where the
// kernel has none (then the run looks now and then).
int OpenPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    return -1;
#endif
}

std::string SignalText(int sig) {
    const char* name = ::strsignal(sig);
    return "signal: " + (name ? ToLowerAscii(name) : std::to_string(sig));
}

// Writes to a pipe whose reader may be gone without the process-wide
// SIGPIPE disposition mattering: the signal is blocked on this thread for
// the write and a pending one is taken back.
ssize_t WriteNoSigpipe(int fd, const char* data, std::size_t len) {
    sigset_t pipeSet, old;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    ssize_t n = ::write(fd, data, len);
    const int saved = errno;
    if (n < 0 && saved == EPIPE) {
        const timespec zero{0, 0};
        while (sigtimedwait(&pipeSet, nullptr, &zero) == SIGPIPE) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = saved;
    return n;
}

class ExecRunner final : public Runner {
public:
    std::optional<std::string> LookPath(const std::string& name) override {
        if (name.empty()) return std::nullopt;
        if (name.find('/') != std::string::npos) {
            if (IsExecutableFile(name)) return name;
            return std::nullopt;
        }
        const char* path = std::getenv("PATH");
        if (!path) return std::nullopt;
        std::string_view rest(path);
        while (true) {
            const auto colon = rest.find(':');
            const std::string_view dir = rest.substr(0, colon);
            // Empty and relative entries would search the current folder.
            if (!dir.empty() && dir.front() == '/') {
                std::string candidate(dir);
                if (candidate.back() != '/') candidate += '/';
                candidate += name;
                if (IsExecutableFile(candidate)) return candidate;
            }
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
        return std::nullopt;
    }

    std::pair<RunOutput, Status> Run(const Context& ctx, const std::string& program,
                                     const std::vector<std::string>& args, const std::string& stdin_text) override {
        RunOutput out;
        if (ctx.Done()) return {std::move(out), Fail(ctx.Err())};

        std::string path = program;
        if (program.find('/') == std::string::npos) {
            auto found = LookPath(program);
            if (!found) return {std::move(out), Failf("start {}: executable file not found in $PATH", program)};
            path = *found;
        }

        auto in = MakePipe();
        if (!in) return {std::move(out), Fail(in.error())};
        auto so = MakePipe();
        if (!so) return {std::move(out), Fail(so.error())};
        auto se = MakePipe();
        if (!se) return {std::move(out), Fail(se.error())};

        std::vector<char*> argv;
        argv.reserve(args.size() + 2);
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);

        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in->read.get(), 0);
        posix_spawn_file_actions_adddup2(&fa, so->write.get(), 1);
        posix_spawn_file_actions_adddup2(&fa, se->write.get(), 2);
        // Descriptors the core opened without close-on-exec stay behind too.
        posix_spawn_file_actions_addclosefrom_np(&fa, 3);

        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        // The core ignores SIGPIPE, and an ignored signal stays ignored
        // across exec; tools expect the default.
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        pid_t pid = -1;
        const int rc = ::posix_spawn(&pid, path.c_str(), &fa, &attr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        if (rc != 0) return {std::move(out), Failf("start {}: {}", program, std::strerror(rc))};

        in->read.reset();
        so->write.reset();
        se->write.reset();
        Fd stdinW = std::move(in->write), stdoutR = std::move(so->read), stderrR = std::move(se->read);
        if (stdin_text.empty()) stdinW.reset();
        else ::fcntl(stdinW.get(), F_SETFL, O_NONBLOCK);
        // Readable once the child has exited, so a child that closed its
        // output early is not waited for by polling.
        Fd exited(OpenPidfd(pid));

        std::size_t written = 0;
        bool reaped = false;
        int status = 0;
        bool killed = false;
        int pollError = 0;
        // A tool that prints without end is drained to its exit, but only
        // the first kMaxRunOutput bytes of each stream are kept.
        BoundedText outText(kMaxRunOutput), errText(kMaxRunOutput);
        char buf[65536];
        while (true) {
            if (!reaped && !exited.open() && !stdoutR.open() && !stderrR.open()) {
                // No pidfd: fall back to looking now and then.
                if (::waitpid(pid, &status, WNOHANG) == pid) reaped = true;
            }
            if (reaped && !stdoutR.open() && !stderrR.open()) break;
            if (ctx.Done()) {
                ::kill(-pid, SIGKILL);
                if (!reaped) ::kill(pid, SIGKILL);  // in case it left its group
                killed = true;
                break;
            }
            pollfd fds[4];
            int n = 0;
            if (stdinW.open()) fds[n++] = {stdinW.get(), POLLOUT, 0};
            if (stdoutR.open()) fds[n++] = {stdoutR.get(), POLLIN, 0};
            if (stderrR.open()) fds[n++] = {stderrR.get(), POLLIN, 0};
            if (exited.open() && !reaped) fds[n++] = {exited.get(), POLLIN, 0};
            int wait = kContextPollMs;
            if (auto left = ctx.Remaining()) wait = static_cast<int>(std::clamp<long long>(left->count() + 1, 0, wait));
            const int ready = ::poll(fds, static_cast<nfds_t>(n), wait);
            if (ready < 0 && errno != EINTR) {
                pollError = errno;
                ::kill(-pid, SIGKILL);
                killed = true;
                break;
            }
            for (int i = 0; i < n && ready > 0; ++i) {
                if (!fds[i].revents) continue;
                const int fd = fds[i].fd;
                if (fd == stdinW.get()) {
                    const ssize_t w = WriteNoSigpipe(fd, stdin_text.data() + written, stdin_text.size() - written);
                    if (w > 0) written += static_cast<std::size_t>(w);
                    // A child that stops reading simply gets less input.
                    if ((w < 0 && errno != EAGAIN && errno != EINTR) || written >= stdin_text.size()) stdinW.reset();
                } else if (fd == exited.get()) {
                    if (::waitpid(pid, &status, WNOHANG) == pid) reaped = true;
                    exited.reset();
                } else {
                    const ssize_t r = ::read(fd, buf, sizeof buf);
                    if (r > 0) {
                        (fd == stdoutR.get() ? outText : errText).Append(std::string_view(buf, static_cast<std::size_t>(r)));
                    } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                        (fd == stdoutR.get() ? stdoutR : stderrR).reset();
                    }
                }
            }
        }
        // A grandchild may still hold the pipes; nothing more is read.
        stdinW.reset();
        stdoutR.reset();
        stderrR.reset();
        out.stdout_text = outText.Take();
        out.stderr_text = errText.Take();
        if (!reaped) {
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        if (killed) return {std::move(out), Fail(pollError ? Error::New(fmt::format("poll: {}", std::strerror(pollError))) : ctx.Err())};
        if (WIFEXITED(status)) {
            if (WEXITSTATUS(status) == 0) return {std::move(out), Ok()};
            return {std::move(out), Failf("exit status {}", WEXITSTATUS(status))};
        }
        if (WIFSIGNALED(status)) return {std::move(out), Fail(SignalText(WTERMSIG(status)))};
        return {std::move(out), Failf("exit status {}", status)};
    }
};

}  // namespace

std::shared_ptr<Runner> DefaultRunner() {
    static const auto runner = std::make_shared<ExecRunner>();
    return runner;
}

}  // namespace halvo::agent
