// A Claude-form Chat of the command-line engine through the fake tool
// answering at once, against the same script started by a plain posix_spawn
// of /bin/sh with the same input from a file and its output to files.
//   bench_cli_engine <fake_cli.sh> <runs>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agent/cli.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void Write(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// The floor: sh runs the script with the prompt on stdin from a file.
double RunFromSh(const std::string& script, const fs::path& in, const fs::path& dir) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, (dir / "sh.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, (dir / "sh.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const char* argv[] = {"/bin/sh", script.c_str(), "-p", nullptr};
    const auto start = Clock::now();
    pid_t pid;
    if (posix_spawn(&pid, "/bin/sh", &fa, nullptr, const_cast<char**>(argv), environ) != 0) std::exit(1);
    int status = 0;
    waitpid(pid, &status, 0);
    const double ms = Ms(Clock::now() - start);
    posix_spawn_file_actions_destroy(&fa);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::exit(1);
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const int runs = std::max(1, std::atoi(argv[2]));
    const fs::path dir = fs::temp_directory_path() / ("halvo-bench-cli-" + std::to_string(getpid()));
    fs::create_directories(dir / "bin/.state");
    const fs::path tool = dir / "bin/claude";
    fs::copy_file(argv[1], tool, fs::copy_options::overwrite_existing);
    fs::permissions(tool, fs::perms::owner_all);

    halvo::agent::ChatRequest req;
    req.system = "你是运维助手。" + std::string(4000, 's');
    req.messages = {{"user", "看看 web-1 的磁盘", {}, {}}};
    const fs::path in = dir / "prompt";
    Write(in, halvo::agent::BuildCLIPrompt(req.system, req.messages, {}));

    halvo::agent::Config cfg;
    cfg.type = "cli";
    cfg.cli_path = tool.string();
    auto engine = halvo::agent::NewCliEngine(cfg, nullptr);

    for (const std::string mode : {"ok", "big"}) {
        Write(dir / "bin/.state/mode", mode);
        std::vector<double> chat, sh;
        for (int i = 0; i < runs; ++i) {
            // The fake logs each call; an empty log keeps every call the same.
            fs::remove_all(dir / "bin/.state/log");
            const auto start = Clock::now();
            auto r = engine->Chat(halvo::Context::Background(), req);
            chat.push_back(Ms(Clock::now() - start));
            if (!r) {
                std::fprintf(stderr, "chat failed: %s\n", r.error().message().c_str());
                return 1;
            }
            fs::remove_all(dir / "bin/.state/log");
            sh.push_back(RunFromSh(tool.string(), in, dir));
        }
        const double c = Median(chat), s = Median(sh);
        std::printf("cli_engine %-3s: Chat %.2f ms, sh %.2f ms (median of %d) -> %.2fx (target <= 1.2x)\n", mode.c_str(),
                    c, s, runs, c / s);
    }
    fs::remove_all(dir);
    return 0;
}
