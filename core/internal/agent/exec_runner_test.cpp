// The default process runner against real children and the fake tools.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "agent/cli.h"
#include "base/text.h"
#include "fake_cli.h"

namespace halvo::agent {
namespace {

using namespace std::chrono_literals;
using halvo::testing::FakeCli;

std::pair<RunOutput, Status> Sh(const std::string& script, const std::string& input = "",
                                const Context& ctx = Context::Background()) {
    return DefaultRunner()->Run(ctx, "/bin/sh", {"-c", script}, input);
}

TEST(ExecRunner, OutputStatusAndErrorTexts) {
    auto [out, st] = Sh("printf out; printf err >&2; exit 0");
    ASSERT_TRUE(st);
    EXPECT_EQ(out.stdout_text, "out");
    EXPECT_EQ(out.stderr_text, "err");

    auto [o2, s2] = Sh("printf partial; exit 7");
    ASSERT_FALSE(s2);
    EXPECT_EQ(s2.error().message(), "exit status 7");
    EXPECT_EQ(o2.stdout_text, "partial");  // what was captured comes back with the error

    auto [o3, s3] = Sh("kill -TERM $$");
    ASSERT_FALSE(s3);
    EXPECT_EQ(s3.error().message(), "signal: terminated");

    auto [o4, s4] = DefaultRunner()->Run(Context::Background(), "/nonexistent/tool", {}, "");
    ASSERT_FALSE(s4);
    EXPECT_EQ(s4.error().message(), "start /nonexistent/tool: No such file or directory");
}

TEST(ExecRunner, StandardInputIsOnlyTheGivenText) {
    // With no text the child reads an empty input at once, never ours.
    auto [out, st] = Sh("cat; echo end");
    ASSERT_TRUE(st);
    EXPECT_EQ(out.stdout_text, "end\n");

    const std::string text = "line1\nzwei \xe4\xb8\x89\n\0tail";
    auto [o2, s2] = Sh("cat", std::string(text.data(), text.size()));
    ASSERT_TRUE(s2);
    EXPECT_EQ(o2.stdout_text, text);

    // A child that exits without reading does not fail the run.
    auto [o3, s3] = Sh("exit 0", std::string(4 << 20, 'x'));
    EXPECT_TRUE(s3);
}

TEST(ExecRunner, ChildGetsOnlyThreePipesAndDefaultSigpipe) {
    // The core ignores SIGPIPE; the child must not inherit that.
    struct sigaction ign{}, old{};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, &old);
    const int leaked = ::open("/dev/null", O_RDONLY);  // no close-on-exec
    ASSERT_GE(leaked, 3);

    auto [out, st] = Sh("grep SigIgn /proc/self/status; ls /proc/self/fd; yes | head -n 1 >/dev/null");
    ::close(leaked);
    sigaction(SIGPIPE, &old, nullptr);
    ASSERT_TRUE(st) << out.stderr_text;
    // SIGPIPE is signal 13: bit 12 of the ignored mask.
    const auto at = out.stdout_text.find("SigIgn:");
    ASSERT_NE(at, std::string::npos);
    const unsigned long long ignored = std::stoull(out.stdout_text.substr(at + 7, 17), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << 12), 0u);
    // ls itself opens the folder it lists (fd 3).
    EXPECT_NE(out.stdout_text.find("\n0\n1\n2\n3\n"), std::string::npos) << out.stdout_text;
    EXPECT_EQ(out.stdout_text.find("\n4\n"), std::string::npos) << out.stdout_text;
    // `yes` died of SIGPIPE quietly instead of complaining about EPIPE.
    EXPECT_EQ(out.stderr_text, "");
}

TEST(ExecRunner, BigOutputOnBothStreamsWhileWritingInput) {
    FakeCli fake;
    fake.SetMode("big");
    fake.Queue("{}");
    const std::string input(3 << 20, 'i');
    auto [out, st] = DefaultRunner()->Run(Context::Background(), fake.Path("claude"), {"-p"}, input);
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(out.stderr_text.size(), 1200000u);
    EXPECT_EQ(out.stdout_text.size(), 1200000u + 2);
    EXPECT_EQ(fake.GetCall(1).stdin_text.size(), input.size());
}

// Each stream keeps its first 8 MiB, cut between characters; the rest is
// drained so the tool runs to its own end.
TEST(ExecRunner, EachStreamKeepsAtMost8MiB) {
    const std::string marker(kCutMarker);
    auto [out, st] = Sh("head -c 8388608 /dev/zero | tr '\\0' x; "
                        "{ head -c 8388607 /dev/zero | tr '\\0' y; printf '\\344\\270\\211'; "
                        "head -c 50000000 /dev/zero; } >&2; exit 5");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "exit status 5");
    EXPECT_TRUE(out.stdout_text == std::string(kMaxRunOutput, 'x')) << out.stdout_text.size();
    // The three-byte character that straddles the limit is left out whole.
    EXPECT_TRUE(out.stderr_text == std::string(kMaxRunOutput - 1, 'y') + marker) << out.stderr_text.size();
}

TEST(ExecRunner, FailureCarriesTheToolsErrorOutput) {
    FakeCli fake;
    fake.SetMode("fail");
    Config cfg;
    cfg.type = "cli";
    cfg.cli_path = fake.Path("claude");
    auto engine = NewCliEngine(cfg, nullptr);
    auto r = engine->Chat(Context::Background(), ChatRequest{});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "cli run: exit status 3: bad");
}

TEST(ExecRunner, CancelKillsTheGroupEvenWhenAGrandchildHoldsThePipes) {
    FakeCli fake;
    fake.SetMode("hang");
    Context ctx = Context::Background().WithCancel();
    std::thread canceller([&] {
        // Cancel once the grandchild exists, so the kill has to reach it.
        for (int i = 0; i < 500 && !fake.GrandchildPid(); ++i) std::this_thread::sleep_for(10ms);
        ctx.Cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    auto [out, st] = DefaultRunner()->Run(ctx, fake.Path("claude"), {"-p"}, "prompt");
    const auto took = std::chrono::steady_clock::now() - start;
    canceller.join();
    ASSERT_FALSE(st);
    EXPECT_TRUE(Is(st.error(), Context::Canceled()));
    EXPECT_EQ(st.error().message(), "context canceled");
    EXPECT_LT(took, 3s);
    auto pid = fake.GrandchildPid();
    ASSERT_TRUE(pid);
    // The kill is delivered at once; reaping by init may take a moment.
    bool alive = true;
    for (int i = 0; i < 300 && (alive = halvo::testing::ProcessAlive(*pid)); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(alive) << "grandchild " << *pid << " survived";
}

TEST(ExecRunner, EndedContextRunsNothing) {
    Context ctx = Context::Background().WithCancel();
    ctx.Cancel();
    FakeCli fake;
    auto [out, st] = DefaultRunner()->Run(ctx, fake.Path("claude"), {"--version"}, "");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "context canceled");
    EXPECT_EQ(fake.Calls(), 0);
}

TEST(ExecRunner, LookPathNeverAnswersFromTheCurrentFolder) {
    FakeCli fake;
    const auto oldCwd = std::filesystem::current_path();
    const char* oldPathC = std::getenv("PATH");
    const std::string oldPath = oldPathC ? oldPathC : "";
    std::filesystem::current_path(fake.Bin());
    auto runner = DefaultRunner();

    setenv("PATH", ":.:bin:/usr/bin:/bin", 1);
    EXPECT_FALSE(runner->LookPath("claude"));
    EXPECT_EQ(runner->LookPath("sh").value_or(""), "/usr/bin/sh");

    halvo::testing::SetEnv("PATH", (fake.SearchPath()));
    EXPECT_EQ(runner->LookPath("claude").value_or(""), fake.Path("claude"));
    EXPECT_FALSE(runner->LookPath("no-such-tool-here"));
    // A folder of that name is not an executable.
    std::filesystem::create_directories(fake.Bin() + "/dirtool");
    EXPECT_FALSE(runner->LookPath("dirtool"));

    // A bare name is looked up the same way when run.
    setenv("PATH", ":.", 1);
    auto [out, st] = runner->Run(Context::Background(), "claude", {"--version"}, "");
    EXPECT_EQ(st.error().message(), "start claude: executable file not found in $PATH");

    halvo::testing::SetEnv("PATH", oldPath);
    std::filesystem::current_path(oldCwd);
}

}  // namespace
}  // namespace halvo::agent
