// Agent commands on the session's kept-open connection against one-shot
// ssh.exec, both through the audited operation, alternating in one run
// against the test sshd. Prints both medians and their ratio.
//
//   bench_agent_pool [runs]     (SSHD_* variables from the test sshd's env)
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

#include "api/agent_ssh.h"
#include "api/audited_ops.h"
#include "api/server_admin.h"
#include "api/service.h"
#include "credential/secret_store.h"
#include "store/db.h"

namespace {

using Clock = std::chrono::steady_clock;
using halvo::Context;

// An unset variable becomes an empty string, so unset and empty are handled alike.
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Sorts a copy, so the caller's order stays. An even count averages the middle pair: 10, 20, 30
// and 40 give 25. The list must not be empty, which the minimum of one run ensures.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void Report(const char* name, const std::vector<double>& v) {
    std::printf("%-36s median %7.1f ms   min %7.1f   max %7.1f   (n=%zu)\n", name, Median(v),
                *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()), v.size());
}

[[noreturn]] void Die(const std::string& what) {
    std::fprintf(stderr, "bench_agent_pool: %s\n", what.c_str());
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number reads as 0 and is raised to one run.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const std::string port = Env("SSHD_PORT"), user = Env("SSHD_USER"), key = Env("SSHD_KEY_ED25519");
    if (port.empty() || user.empty() || key.empty()) {
        std::fprintf(stderr, "bench_agent_pool: no test sshd (start scripts/test-sshd.sh and source its env)\n");
        return 2;
    }
    std::ifstream f(key);
    std::stringstream keyText;
    // The secret field below takes the text of the key, not its path.
    keyText << f.rdbuf();

    // Database, vault and known hosts in a folder of their own.
    const auto dir = std::filesystem::temp_directory_path() / ("bench-agent-pool-" + std::to_string(getpid()));
    // The process id in the name keeps runs at the same time apart.
    std::filesystem::create_directories(dir);
    // Set before the service is created and the key is stored, so the secret goes to the bench's
    // own vault.
    setenv("HALVO_VAULT_DIR", (dir / "vault").c_str(), 1);
    auto st = halvo::store::Store::Open(Context::Background(), (dir / "bench.db").string());
    if (!st) Die(st.error().message());
    if (auto m = (*st)->Migrate(Context::Background()); !m) Die(m.error().message());
    auto svc = halvo::api::Service::NewService(*st);

    halvo::model::CreateServerInput in;
    in.name = "bench";
    in.host = "127.0.0.1";
    in.port = std::atoi(port.c_str());
    in.username = user;
    in.auth_type = "ssh_key";
    in.secret = keyText.str();
    auto server = halvo::api::CreateServerWithSecret(*svc, Context::Background(), in);
    if (!server) Die(server.error().message());

    // Both sides run the same command, and it does next to nothing, so the times show mostly the
    // connection and the operation around it.
    const halvo::model::SSHExecInput cmd{.server_id = server->id, .command = "true", .timeout_seconds = 30};
    // The fixed session name is what lets each call find the connection of the one before;
    // CloseForSession below must use the same name.
    auto pooled = [&] {
        auto r = halvo::api::AgentExecSSH(*svc, Context::Background(), "bench-session", cmd);
        // A failed call and a command that did not succeed both stop the bench, so neither can
        // enter the figures as a fast run.
        if (!r || r->status != "success") Die("agent: " + (r ? r->stderr_text : r.error().message()));
    };
    auto oneShot = [&] {
        auto r = halvo::api::ExecSSH(*svc, Context::Background(), cmd);
        if (!r || r->status != "success") Die("ssh.exec: " + (r ? r->stderr_text : r.error().message()));
    };
    // The first one-shot learns the host key; the first agent command opens
    // the session's connection.
    oneShot();
    pooled();

    std::vector<double> pooledMs, oneShotMs;
    // Taking turns spreads changes in machine load over both sides.
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        pooled();
        pooledMs.push_back(Ms(Clock::now() - t0));
        t0 = Clock::now();
        oneShot();
        oneShotMs.push_back(Ms(Clock::now() - t0));
    }
    // Closes the kept connection before its database and vault folder are removed.
    svc->AgentSSH().CloseForSession("bench-session");
    std::filesystem::remove_all(dir);

    Report("agentExecSSH, pooled connection", pooledMs);
    Report("ssh.exec, one-shot connection", oneShotMs);
    // A ratio of medians, so single slow runs weigh little: 40 ms against 200 ms gives 0.20x and
    // meets the target.
    const double ratio = Median(pooledMs) / Median(oneShotMs);
    std::printf("ratio pooled / one-shot: %.2fx (target at most 0.25x: %s)\n", ratio,
                ratio <= 0.25 ? "met" : "NOT met");
    return 0;
}
