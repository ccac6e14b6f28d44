// Discovery of the local tools: the Windows install candidates as a pure
// table, and whole discoveries against the fake tools.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "agent/discover.h"
#include "fake_cli.h"

namespace halvo::agent {
namespace {

using namespace std::chrono_literals;
using halvo::testing::FakeCli;
namespace fs = std::filesystem;

// The returned reader owns its map and answers "" for a missing name, so a test sees only the
// variables it lists and none of the machine's.
EnvReader EnvOf(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](const std::string& name) {
        auto it = vars.find(name);
        return it == vars.end() ? std::string() : it->second;
    };
}

TEST(WindowsCLIPaths, CandidatesInOrder) {
    // The stray blanks and the tab check that each variable is trimmed before it is used as a
    // root.
    const auto env = EnvOf({{"USERPROFILE", " C:\\Users\\u "}, {"APPDATA", "C:\\AD\t"}, {"NPM_CONFIG_PREFIX", " D:\\npm"}});
    const std::string vendor = "C:\\AD\\npm\\node_modules\\@openai\\codex\\node_modules\\@openai\\";
    const std::vector<std::string> codexX64 = {
        "C:\\Users\\u\\.codex\\packages\\standalone\\current\\codex.exe",
        "C:\\Users\\u\\.codex\\packages\\standalone\\current\\bin\\codex.exe",
        "C:\\Users\\u\\.codex\\bin\\codex.exe",
        vendor + "codex-win32-x64\\vendor\\x86_64-pc-windows-msvc\\codex\\codex.exe",
        vendor + "codex-win32-arm64\\vendor\\aarch64-pc-windows-msvc\\codex\\codex.exe",
        "C:\\AD\\npm\\codex.exe",
        "C:\\AD\\npm\\codex.cmd",
        "C:\\AD\\npm\\bin\\codex.exe",
        "C:\\AD\\npm\\bin\\codex.cmd",
        "D:\\npm\\codex.exe",
        "D:\\npm\\codex.cmd",
        "D:\\npm\\bin\\codex.exe",
        "D:\\npm\\bin\\codex.cmd",
    };
    EXPECT_EQ(WindowsCLIPaths("codex", "amd64", env), codexX64);

    auto arm = codexX64;
    // Rows 3 and 4 are the two vendor builds; the architecture changes nothing else.
    std::swap(arm[3], arm[4]);
    EXPECT_EQ(WindowsCLIPaths("codex", "arm64", env), arm);

    // Rows 0 to 4 exist for codex alone. The eight left are the npm shapes, four under APPDATA and
    // four under the prefix, which differ for claude only in the file name.
    const std::vector<std::string> claude(codexX64.begin() + 5, codexX64.end());
    auto claudeWant = claude;
    for (auto& p : claudeWant) p.replace(p.rfind("codex"), 5, "claude");
    EXPECT_EQ(WindowsCLIPaths("claude", "amd64", env), claudeWant);

    // An empty APPDATA drops its rows; the standalone install and the npm prefix remain.
    const auto noAppData = EnvOf({{"USERPROFILE", "C:\\Users\\u"}, {"APPDATA", "  "}, {"NPM_CONFIG_PREFIX", "D:\\npm"}});
    // Rows 0 to 2 hang on USERPROFILE, 3 to 8 on APPDATA and 9 to 12 on the prefix, so a blank
    // APPDATA leaves 3 + 4 rows.
    std::vector<std::string> want(codexX64.begin(), codexX64.begin() + 3);
    want.insert(want.end(), codexX64.begin() + 9, codexX64.end());
    EXPECT_EQ(WindowsCLIPaths("codex", "arm64", noAppData), want);

    // The home folder alone yields nothing for claude, since the places under it are listed for
    // codex only.
    EXPECT_TRUE(WindowsCLIPaths("claude", "amd64", EnvOf({{"USERPROFILE", "C:\\Users\\u"}})).empty());
    EXPECT_EQ(WindowsCLIPaths("claude", "amd64", EnvOf({{"APPDATA", "/ad"}}), '/').front(), "/ad/npm/claude.exe");
}

// The fake tools are shell scripts, so these run where there is a shell; the
// Windows runner has its own tests (exec_runner_windows_test.cpp).
#ifndef _WIN32
class Discovery : public ::testing::Test {
protected:
    void SetUp() override {
        const char* p = std::getenv("PATH");
        // Copied into a string at once, because changing the environment may invalidate the
        // pointer getenv returned.
        old_path_ = p ? p : "";
        halvo::testing::SetEnv("PATH", fake_.SearchPath());
    }
    void TearDown() override { halvo::testing::SetEnv("PATH", old_path_); }

    // The null runner selects the default one, so these tests search the real PATH and start real
    // processes. Only the variables passed in env are faked.
    std::vector<Discovered> Discover(std::map<std::string, std::string> env, const std::string& os = "linux",
                                     const std::string& arch = "amd64") {
        return DiscoverLocalCLIsFor(Context::Background(), nullptr, os, arch, EnvOf(std::move(env)));
    }

    FakeCli fake_;
    halvo::testing::TempDir dir_;
    std::string old_path_;
};

TEST_F(Discovery, BothToolsWithTrimmedVersions) {
    auto found = Discover({});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].name, "claude");
    EXPECT_EQ(found[0].path, fake_.Path("claude"));
    EXPECT_EQ(found[0].version, "0.0.0-fake (Claude Code)");
    EXPECT_EQ(found[0].kind, "claude");
    EXPECT_EQ(found[1].name, "codex");
    EXPECT_EQ(found[1].path, fake_.Path("codex"));
    EXPECT_EQ(found[1].version, "codex-cli 0.0.0-fake");
    EXPECT_EQ(found[1].kind, "codex");
    // Only the version call ran, with no input.
    ASSERT_EQ(fake_.Calls(), 2);
    // Call 1 is claude because its row comes first in the table.
    EXPECT_EQ(fake_.GetCall(1).argv, (std::vector<std::string>{"claude", "--version"}));
    EXPECT_EQ(fake_.GetCall(1).stdin_text, "");
}

TEST_F(Discovery, VariableDecidesOnlyWhenItNamesAFile) {
    // A second set of fakes away from PATH: a result under other can only have come from the
    // variable, one under fake_ only from the search path.
    FakeCli other;
    const std::pair<std::string, std::string> cases[] = {
        {dir_.str(), fake_.Path("claude")},                   // a folder
        {dir_.str("missing"), fake_.Path("claude")},          // a missing file
        {"   ", fake_.Path("claude")},                        // blank
        {" " + other.Path("claude") + "\n", other.Path("claude")},  // trimmed
    };
    for (const auto& [value, want] : cases) {
        auto found = Discover({{"CLAUDE_CLI_PATH", value}});
        ASSERT_FALSE(found.empty());
        EXPECT_EQ(found[0].path, want) << "CLAUDE_CLI_PATH=" << value;
    }
}

TEST_F(Discovery, FailedVersionStillListsTheTool) {
    // Only codex fails here, so the test also shows that one tool's failure leaves the other's
    // version intact.
    fake_.SetMode("fail", "codex");
    auto found = Discover({});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].version, "0.0.0-fake (Claude Code)");
    EXPECT_EQ(found[1].name, "codex");
    EXPECT_EQ(found[1].version, "");
}

TEST_F(Discovery, NothingFoundIsAnEmptyList) {
    // Takes the fakes off the search path; TearDown restores it. The test relies on no real claude
    // or codex in these two folders.
    halvo::testing::SetEnv("PATH", "/usr/bin:/bin");
    EXPECT_TRUE(Discover({{"CODEX_CLI_PATH", dir_.str("nope")}}).empty());
}

TEST_F(Discovery, InstallPlacesOnlyOnWindows) {
    halvo::testing::SetEnv("PATH", "/usr/bin:/bin");
    // Standalone Codex under the home folder, both vendor builds under npm.
    const std::string home = dir_.str("home"), appData = dir_.str("appdata");
    fs::create_directories(home + "/.codex/bin");
    // copy_file carries the permission bits over, so the copy can still be run for its version.
    fs::copy_file(fake_.Path("codex"), home + "/.codex/bin/codex.exe");
    const std::string vendor = appData + "/npm/node_modules/@openai/codex/node_modules/@openai/";
    for (const std::string p : {"codex-win32-x64/vendor/x86_64-pc-windows-msvc", "codex-win32-arm64/vendor/aarch64-pc-windows-msvc"}) {
        fs::create_directories(vendor + p + "/codex");
        fs::copy_file(fake_.Path("codex"), vendor + p + "/codex/codex.exe");
    }
    fs::create_directories(appData + "/npm");
    fs::copy_file(fake_.Path("claude"), appData + "/npm/claude.cmd");

    // The same files and variables as in the next search, with only the system name different: the
    // install places must not be tried.
    EXPECT_TRUE(Discover({{"USERPROFILE", home}, {"APPDATA", appData}}, "linux").empty());

    // On this platform the candidates are joined with '/', so they name the files created above
    // and match the expected paths.
    auto found = Discover({{"USERPROFILE", home}, {"APPDATA", appData}}, "windows");
    ASSERT_EQ(found.size(), 2u);
    // claude.exe is tried first and is missing, so the second shape, claude.cmd, is the one found.
    EXPECT_EQ(found[0].path, appData + "/npm/claude.cmd");
    // Third in the list, yet ahead of both vendor builds, which exist as well.
    EXPECT_EQ(found[1].path, home + "/.codex/bin/codex.exe");

    // Without USERPROFILE the home copy drops out. Both vendor builds are on disk, so the order
    // set by the architecture alone decides between them.
    found = Discover({{"APPDATA", appData}}, "windows", "arm64");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[1].path, vendor + "codex-win32-arm64/vendor/aarch64-pc-windows-msvc/codex/codex.exe");
    found = Discover({{"APPDATA", appData}}, "windows", "amd64");
    EXPECT_EQ(found[1].path, vendor + "codex-win32-x64/vendor/x86_64-pc-windows-msvc/codex/codex.exe");

    // No APPDATA: the npm prefix still finds it.
    fs::create_directories(dir_.str("prefix/bin"));
    // bin/codex.cmd is the last of the four shapes tried under a root.
    fs::copy_file(fake_.Path("codex"), dir_.str("prefix/bin/codex.cmd"));
    found = Discover({{"APPDATA", ""}, {"NPM_CONFIG_PREFIX", dir_.str("prefix")}}, "windows");
    // Only codex is left: the claude copy lies under the APPDATA folder, which is not passed this
    // time.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, dir_.str("prefix/bin/codex.cmd"));
}

TEST_F(Discovery, VersionCallIsBounded) {
    // Only claude hangs. It is asked first, so codex answering below shows that each call gets a
    // time limit of its own.
    fake_.SetMode("hang", "claude");
    const auto start = std::chrono::steady_clock::now();
    // The answering tool must get its reply in under the bound on a loaded machine.
    auto found = DiscoverLocalCLIsFor(Context::Background(), nullptr, "linux", "amd64", EnvOf({}), 2s);
    // Two calls of at most 2 s each make 4 s; the rest is slack for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].version, "");
    EXPECT_EQ(found[1].version, "codex-cli 0.0.0-fake");
    // Ending the version call must also end the process the fake reports here, not only the tool
    // that was started.
    auto pid = fake_.GrandchildPid();
    ASSERT_TRUE(pid);
    bool alive = true;
    // The process may disappear a little after the call returns, so this polls for up to 300 times
    // 10 ms, about 3 s, and stops as soon as it is gone.
    for (int i = 0; i < 300 && (alive = halvo::testing::ProcessAlive(*pid)); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(alive);
}

#endif  // !_WIN32

}  // namespace
}  // namespace halvo::agent
