// The Windows process runner against real children: programs and batch files,
// the job object, the PATHEXT lookup.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "agent/cli.h"
#include "fake_cli.h"
#include "testsupport.h"

namespace halvo::agent {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
namespace fs = std::filesystem;

// The helper program copied into a fresh folder, with scripts beside it.
class WindowsRunner : public ::testing::Test {
protected:
    // EXEC_RUNNER_TEST_HELPER is a path supplied from outside this source. The "pids" folder has
    // to exist before any test calls Pids(), because directory_iterator throws on a missing
    // folder.
    void SetUp() override {
        fs::copy_file(EXEC_RUNNER_TEST_HELPER, Helper());
        fs::create_directories(dir_.path() / "pids");
    }
    std::string Helper() const { return dir_.str("helper.exe"); }
    // Returns the full path, so a test can run the script without any lookup. "@echo off" keeps
    // cmd.exe from echoing each command into the stdout that the tests compare byte for byte.
    std::string Script(const std::string& name, const std::string& body) const {
        halvo::testing::WriteFile(dir_.path() / name, "@echo off\r\n" + body + "\r\n");
        return dir_.str(name);
    }
    // Each ".pid" file is named after a process: "1234.pid" yields 1234. Files with another
    // extension are skipped, and a ".pid" name that does not start with a number would make
    // std::stoi throw.
    std::set<int> Pids() const {
        std::set<int> out;
        for (const auto& e : fs::directory_iterator(dir_.path() / "pids")) {
            if (e.path().extension() == ".pid") out.insert(std::stoi(e.path().stem().string()));
        }
        return out;
    }

    halvo::testing::TempDir dir_;
};

TEST_F(WindowsRunner, ProgramsAndBatchFilesWithStatusAndStreams) {
    // The `s` suffix takes the literal's full length, so the text runs on past its NUL byte. CRLF,
    // raw UTF-8 bytes and the NUL are what a text-mode or C-string pipe would alter.
    const std::string text = "line1\nzwei \xe4\xb8\x89\r\n\0tail"s;
    auto [out, st] = DefaultRunner()->Run(Context::Background(), Helper(), {"cat", "0"}, text);
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(out.stdout_text, text);  // no text-mode translation either way
    EXPECT_EQ(out.stderr_text, "err");

    auto [o2, s2] = DefaultRunner()->Run(Context::Background(), Helper(), {"cat", "7"}, "partial");
    ASSERT_FALSE(s2);
    EXPECT_EQ(s2.error().message(), "exit status 7");
    EXPECT_EQ(o2.stdout_text, "partial");

    // A batch file runs through cmd.exe with its arguments intact.
    const std::string tool = Script("tool.cmd", "\"" + Helper() + "\" args %*\r\nexit /b 4");
    // "a b" must arrive as one argument despite its space; the helper prints one argument per
    // line, so a wrong split would show as an extra line. The status 4 comes from the script's own
    // `exit /b 4`.
    auto [o3, s3] = DefaultRunner()->Run(Context::Background(), tool, {"a b", "c"}, "");
    ASSERT_FALSE(s3);
    EXPECT_EQ(s3.error().message(), "exit status 4");
    EXPECT_EQ(o3.stdout_text, "a b\nc\n");

    // cmd.exe would expand it: refused rather than passed on changed.
    auto [o4, s4] = DefaultRunner()->Run(Context::Background(), tool, {"100%PATH%"}, "");
    ASSERT_FALSE(s4);
    EXPECT_EQ(s4.error().message(), "start " + tool + ": argument not allowed for a batch file");
}

// A command-line engine that starts a process of its own: cancelling the run
// ends both, and the run returns although the grandchild held the pipes.
TEST_F(WindowsRunner, JobObjectKillsTheProcessTree) {
    const std::string engine = Script("engine.cmd", "\"" + Helper() + "\" hold \"" + dir_.str("pids") + "\" spawn");
    Context ctx = Context::Background().WithCancel();
    std::thread canceller([&] {
        // Waits up to 3000 × 10 ms = 30 s for both pid files, then cancels regardless, so a child
        // that failed to start cannot block Run forever. The size check below then reports the
        // missing process.
        for (int i = 0; i < 3000 && Pids().size() < 2; ++i) std::this_thread::sleep_for(10ms);
        ctx.Cancel();
    });
    auto [out, st] = DefaultRunner()->Run(ctx, engine, {"-p"}, "prompt");
    // Joined before the first ASSERT: a failing ASSERT returns from the test, and destroying a
    // joinable std::thread terminates the program.
    canceller.join();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "context canceled");
    const auto pids = Pids();
    ASSERT_EQ(pids.size(), 2u) << "the helper and the process it started";
    for (int pid : pids) {
        bool alive = true;
        // A killed process may remain visible for a moment, so each one gets up to 3 s to go. The
        // assignment inside the condition keeps the last answer for the check below.
        for (int i = 0; i < 300 && (alive = halvo::testing::ProcessAlive(pid)); ++i) std::this_thread::sleep_for(10ms);
        EXPECT_FALSE(alive) << "process " << pid << " survived";
    }
}

TEST_F(WindowsRunner, LookPathUsesPathextAndNeverTheCurrentFolder) {
    fs::create_directories(dir_.path() / "bin");
    halvo::testing::WriteFile(dir_.path() / "bin" / "tool.cmd", "@echo off\r\necho tool\r\n");
    // Copied into a string at once, because changing the environment may invalidate the pointer
    // getenv returned.
    const char* oldPathC = std::getenv("PATH");
    const std::string oldPath = oldPathC ? oldPathC : "";
    const auto oldCwd = fs::current_path();
    auto runner = DefaultRunner();

    halvo::testing::SetEnv("PATH", dir_.str("bin"));
    EXPECT_EQ(runner->LookPath("tool").value_or(""), dir_.str("bin") + "\\tool.cmd");
    auto [out, st] = runner->Run(Context::Background(), "tool", {}, "");
    EXPECT_TRUE(st) << st.error().message();
    EXPECT_EQ(out.stdout_text, "tool\r\n");
    EXPECT_FALSE(runner->LookPath("no-such-tool-here"));

    // The current folder now holds tool.cmd and PATH names it as ".", while "bin" would mean
    // bin\bin, which was not created. A lookup that honoured relative entries would find the
    // script here.
    fs::current_path(dir_.path() / "bin");
    halvo::testing::SetEnv("PATH", ".;bin");
    EXPECT_FALSE(runner->LookPath("tool"));
    auto [o2, s2] = runner->Run(Context::Background(), "tool", {}, "");
    ASSERT_FALSE(s2);
    EXPECT_EQ(s2.error().message(), "start tool: executable file not found in %PATH%");

    // The working directory and PATH belong to the whole process, so later tests in the same
    // binary would inherit them.
    fs::current_path(oldCwd);
    halvo::testing::SetEnv("PATH", oldPath);
}

}  // namespace
}  // namespace halvo::agent
