#include "testsupport.h"

#include "core_driver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

extern char** environ;

namespace halvo::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::random_device rd;
    for (int i = 0; i < 100; ++i) {
        auto p = fs::temp_directory_path() / ("halvo-test-" + std::to_string(rd()) + std::to_string(getpid()));
        std::error_code ec;
        if (fs::create_directory(p, ec)) {
            path_ = p;
            return;
        }
    }
    std::abort();
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string TempDir::str(const std::string& name) const { return name.empty() ? path_.string() : (path_ / name).string(); }

IsolatedHome::IsolatedHome() {
    const std::pair<const char*, std::string> vars[] = {
        {"HOME", dir_.str("home")},
        {"XDG_CONFIG_HOME", dir_.str("config")},
        {"HALVO_VAULT_DIR", dir_.str("vault")},
        {"HALVO_AGENT_DIR", dir_.str("agent")},
    };
    for (const auto& [name, value] : vars) {
        const char* old = std::getenv(name);
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        fs::create_directories(dir_.str("home"));
        setenv(name, value.c_str(), 1);
    }
}

IsolatedHome::~IsolatedHome() {
    for (const auto& [name, value] : saved_) {
        if (value) setenv(name.c_str(), value->c_str(), 1);
        else unsetenv(name.c_str());
    }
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
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    signal(SIGPIPE, SIG_IGN);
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
        if (poll(fds.data(), fds.size(), 100) <= 0) continue;
        for (auto& p : fds) {
            if (!p.revents) continue;
            if (p.fd == in[1]) {
                ssize_t n = write(in[1], input.data() + written, input.size() - written);
                if (n > 0) written += static_cast<std::size_t>(n);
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
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    r.max_rss_kib = usage.ru_maxrss;
    return r;
}

std::string CoreBinary() {
    if (const char* b = std::getenv("HALVO_CORE_BIN"); b && *b) return b;
    return HALVO_CORE_BIN_PATH;
}

ProcessResult RunCore(const std::string& input, const std::map<std::string, std::string>& env) {
    return RunProcess({CoreBinary()}, input, env);
}

std::optional<TestSshd> FindTestSshd() {
    const char* port = std::getenv("SSHD_PORT");
    if (!port || !*port) return std::nullopt;
    TestSshd s;
    s.port = std::atoi(port);
    auto get = [](const char* n) { const char* v = std::getenv(n); return std::string(v ? v : ""); };
    s.user = get("SSHD_USER");
    s.password = get("SSHD_PASS");
    s.key_ed25519 = get("SSHD_KEY_ED25519");
    s.key_rsa = get("SSHD_KEY_RSA");
    s.dir = get("SSHD_DIR");
    s.rsa_only_port = std::atoi(get("SSHD_RSA_ONLY_PORT").c_str());
    s.forced_port = std::atoi(get("SSHD_FORCED_PORT").c_str());
    return s;
}

std::string ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void WriteFile(const fs::path& p, const std::string& content) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << content;
}

}  // namespace halvo::testing
