// One-shot ssh.exec latency: connect, authenticate, run `true`, close, with
// the core's ClientExecutor and with OpenSSH's ssh, alternating in one run
// against the test sshd (scripts/test-sshd.sh). Prints medians and the ratio.
//
//   bench_ssh_exec [runs]     (SSHD_* variables from the test sshd's env)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sshx/sshx.h"

// Runs the same remote command through two clients in turn and compares how long each takes. main
// reads the server's details from the environment, makes one untimed call with each client, then
// times pairs of calls and collects milliseconds in two vectors for Median and Report. The untimed
// calls must come first, as they show that both clients can log in before anything is measured.
// Exit code 2 means the environment is not set up and 1 that a call failed; 0 says only that the
// runs finished, whatever the ratio.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// An unset variable reads as empty, so main can test both cases with empty(). A std::string must
// not be built from a null pointer.
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Works on its own copy, because sorting reorders it. An even count averages the middle two: {4,
// 1, 3, 2} sorts to 1, 2, 3, 4 and gives (2 + 3) / 2 = 2.5. The vector must not be empty.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Waits for the child to end, so a timer around the call covers process start as well as the
// connection. A failed spawn, death by a signal and a non-zero exit code all give false.
bool RunOpenSsh(const std::vector<std::string>& argv) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Report(const char* name, const std::vector<double>& v) {
    std::printf("%-34s median %7.1f ms   min %7.1f   max %7.1f   (n=%zu)\n", name, Median(v),
                *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()), v.size());
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number, and max lifts that to 1, so Report never gets an
    // empty vector.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    const std::string port = Env("SSHD_PORT"), user = Env("SSHD_USER"), key = Env("SSHD_KEY_ED25519"),
                      known_hosts = Env("SSHD_KNOWN_HOSTS");
    if (port.empty() || user.empty() || key.empty() || known_hosts.empty()) {
        std::fprintf(stderr, "bench_ssh_exec: no test sshd (start scripts/test-sshd.sh and source its env)\n");
        return 2;
    }
    std::ifstream f(key);
    std::stringstream key_text;
    key_text << f.rdbuf();

    // The core learns host keys into its own file; the first run does that.
    auto dir = std::filesystem::temp_directory_path() / ("bench-ssh-exec-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    halvo::sshx::ClientExecutor exec({(dir / "known_hosts").string()});
    halvo::sshx::Target target{"127.0.0.1", std::atoi(port.c_str()), user, "ssh_key", key_text.str()};
    // An empty config file keeps the user's own ssh settings out of the timing, and BatchMode
    // makes ssh fail instead of waiting at a prompt.
    const std::vector<std::string> ssh = {"ssh", "-F", "/dev/null", "-o", "BatchMode=yes",
                                          "-o", "UserKnownHostsFile=" + known_hosts,
                                          "-o", "GlobalKnownHostsFile=/dev/null", "-o", "IdentitiesOnly=yes",
                                          "-i", key, "-p", port, user + "@127.0.0.1", "true"};

    auto core_once = [&] {
        auto out = exec.Exec(halvo::Context::Background(), target, "true", 30);
        if (!out.ok()) {
            std::fprintf(stderr, "bench_ssh_exec: sshx: %s\n", out.error.message().c_str());
            std::exit(1);
        }
    };
    core_once();
    if (!RunOpenSsh(ssh)) {
        std::fprintf(stderr, "bench_ssh_exec: OpenSSH ssh failed\n");
        return 1;
    }

    std::vector<double> core_ms, openssh_ms;
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        core_once();
        core_ms.push_back(Ms(Clock::now() - t0));
        t0 = Clock::now();
        if (!RunOpenSsh(ssh)) {
            std::fprintf(stderr, "bench_ssh_exec: OpenSSH ssh failed\n");
            return 1;
        }
        openssh_ms.push_back(Ms(Clock::now() - t0));
    }
    std::filesystem::remove_all(dir);

    Report("sshx ClientExecutor (ed25519)", core_ms);
    Report("OpenSSH ssh -o BatchMode=yes", openssh_ms);
    double ratio = Median(core_ms) / Median(openssh_ms);
    std::printf("ratio sshx / OpenSSH: %.2fx (target at most 0.60x: %s)\n", ratio, ratio <= 0.6 ? "met" : "NOT met");
    return 0;
}
