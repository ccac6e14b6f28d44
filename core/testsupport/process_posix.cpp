// Processes and the environment on POSIX: fork/exec with pipes, setenv.
#include "testsupport.h"

#include "core_driver.h"
#include "fake_cli.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>

extern char** environ;

namespace halvo::testing {

// The final 1 lets setenv replace a value that is already there.
void SetEnv(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }
void UnsetEnv(const std::string& name) { ::unsetenv(name.c_str()); }
int ProcessId() { return static_cast<int>(::getpid()); }
bool MakePipe(int fds[2]) { return ::pipe(fds) == 0; }

// The map keeps one value per name, so an entry in extra replaces the inherited one, and the
// result comes out sorted by name.
std::vector<std::string> MergedEnvironment(const std::map<std::string, std::string>& extra) {
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
        std::string kv(*e);
        // The first equals sign splits the entry: "A=b=c" gives A the value "b=c". An entry
        // without one is dropped.
        if (auto eq = kv.find('='); eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : extra) merged[k] = v;
    std::vector<std::string> out;
    for (const auto& [k, v] : merged) out.push_back(k + "=" + v);
    return out;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input,
                         const std::map<std::string, std::string>& env, double timeout_seconds) {
    int in[2], out[2], err[2];
    // Close-on-exec: tests run processes from several threads at once, and a
    // child must not keep another child's pipe ends open.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) std::abort();
    // Everything the child needs is built before fork: tests call this from
    // several threads, and a child that allocates could deadlock on a lock
    // another thread held at the fork.
    std::vector<std::string> envStrings = MergedEnvironment(env);
    // These pointers lead into envStrings, which must stay unchanged until the exec.
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        // The copies dup2 makes are not close-on-exec, so the standard streams survive the exec
        // while the original pipe ends close.
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // execvpe returns only on failure; 127 then reports, as a shell does, that the program
        // could not be run.
        execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }
    // The parent drops the child's ends: while it held out[1] or err[1], its own reads would not
    // see the end of the output.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // A child may exit without reading its input. With SIGPIPE ignored, the write fails with EPIPE
    // instead of ending the test process.
    signal(SIGPIPE, SIG_IGN);
    // POLLOUT promises some room, not enough for the whole input. A blocking write could stall
    // while the child waits for its own output to be read.
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    ProcessResult r;
    std::size_t written = 0;
    bool in_open = true;
    if (input.empty()) {
        close(in[1]);
        in_open = false;
    }
    bool out_open = true, err_open = true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
    char buf[65536];
    while (out_open || err_open) {
        std::vector<pollfd> fds;
        if (in_open) fds.push_back({in[1], POLLOUT, 0});
        if (out_open) fds.push_back({out[0], POLLIN, 0});
        if (err_open) fds.push_back({err[0], POLLIN, 0});
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            break;
        }
        // The 100 ms limit brings the loop back to the deadline check even when the child is
        // silent.
        if (poll(fds.data(), fds.size(), 100) <= 0) continue;
        for (auto& p : fds) {
            if (!p.revents) continue;
            if (p.fd == in[1]) {
                ssize_t n = write(in[1], input.data() + written, input.size() - written);
                if (n > 0) written += static_cast<std::size_t>(n);
                // An error such as EPIPE gives up the rest of the input, while the child's output
                // is still read.
                if (n < 0 && errno != EAGAIN) written = input.size();
                if (written >= input.size()) {
                    close(in[1]);
                    in_open = false;
                }
            } else {
                ssize_t n = read(p.fd, buf, sizeof buf);
                if (n <= 0) {
                    close(p.fd);
                    (p.fd == out[0] ? out_open : err_open) = false;
                } else {
                    (p.fd == out[0] ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
                }
            }
        }
    }
    if (in_open) close(in[1]);
    if (out_open) close(out[0]);
    if (err_open) close(err[0]);
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    // An exit with 3 gives 3; a child ended by the SIGKILL above gives -9.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    r.max_rss_kib = usage.ru_maxrss;
    return r;
}

bool ProcessAlive(int pid) {
    if (::kill(pid, 0) != 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // A zombie still answers signal 0, so the state letter decides. The name in parentheses may
    // itself hold a ")": in "42 (a) b) Z 1" the last one leads to the Z two places on.
    const auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

}  // namespace halvo::testing
