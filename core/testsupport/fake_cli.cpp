/*
 * Sets up a folder of script copies that act as command-line tools, and exchanges data with them
 * only through files. Modes and queued answers go into files under bin/.state, and calls are read
 * back from the numbered log folders there.
 */
#include "fake_cli.h"

#include <charconv>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

namespace halvo::testing {

namespace fs = std::filesystem;

FakeCli::FakeCli() : bin_(dir_.str("bin")), state_(dir_.str("bin/.state")) {
    // Also creates bin, the parent of .state, which must exist before AddTool copies into it.
    fs::create_directories(state_ + "/queue");
    AddTool("claude");
    AddTool("codex");
}

std::string FakeCli::AddTool(const std::string& name) {
    const std::string path = Path(name);
    fs::copy_file(std::string(HALVO_SOURCE_DIR) + "/core/testsupport/fake_cli.sh", path,
                  fs::copy_options::overwrite_existing);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    return path;
}

void FakeCli::SetMode(const std::string& mode, const std::string& name) {
    WriteFile(state_ + (name.empty() ? "/mode" : "/mode." + name), mode);
}

// Six padded digits keep name order equal to queue order: the first answer is 000001, and 000010
// sorts after 000009.
void FakeCli::Queue(const std::string& answer) { WriteFile(fmt::format("{}/queue/{:06}", state_, ++queued_), answer); }

int FakeCli::Calls() const {
    // Stops at the first missing number: with log/1, log/2 and log/4 the result is 2.
    int n = 0;
    while (fs::exists(fmt::format("{}/log/{}", state_, n + 1))) ++n;
    return n;
}

FakeCli::Call FakeCli::GetCall(int n) const {
    const std::string d = fmt::format("{}/log/{}", state_, n);
    Call c;
    std::ifstream argv(d + "/argv");
    for (std::string line; std::getline(argv, line);) c.argv.push_back(line);
    if (fs::exists(d + "/stdin")) c.stdin_text = ReadFile(d + "/stdin");
    c.cwd = ReadFile(d + "/cwd");
    while (!c.cwd.empty() && c.cwd.back() == '\n') c.cwd.pop_back();
    if (fs::exists(d + "/outmode")) {
        c.outmode = ReadFile(d + "/outmode");
        while (!c.outmode.empty() && c.outmode.back() == '\n') c.outmode.pop_back();
    }
    return c;
}

std::optional<int> FakeCli::GrandchildPid() const {
    const std::string p = state_ + "/grandchild.pid";
    if (!fs::exists(p)) return std::nullopt;
    // The script creates the file before it writes the number into it.
    const std::string text = ReadFile(p);
    int pid = 0;
    // An empty file gives an error code and so no pid; a newline after the digits just ends the
    // number.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (ec != std::errc() || pid <= 0) return std::nullopt;
    return pid;
}

}  // namespace halvo::testing
