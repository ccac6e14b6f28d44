// One core kept open through a mix of operations, failing ones too: every
// connection it opened is closed again, on the core's side (no socket, no
// descriptor) and on the server's (no login session left), and no thread is
// left behind beyond the idle ones the core keeps for its next requests.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>

#include "soak.h"
#include "testsupport.h"

namespace halvo::testing {
namespace {

using namespace std::chrono_literals;

TEST(Soak, EveryConnectionIsClosedOnBothSides) {
    HALVO_REQUIRE_TEST_SSHD(shared);
    TempDir dir;
    // An sshd of its own: its login sessions are this core's alone while
    // other tests use the shared one.
    const std::string script = std::string(HALVO_SOURCE_DIR) + "/scripts/test-sshd.sh";
    auto started = RunProcess({"bash", script, "start", dir.str("sshd")}, "");
    struct Stop {
        std::vector<std::string> argv;
        ~Stop() { (void)RunProcess(argv, ""); }
    } stop{{"bash", script, "stop", dir.str("sshd")}};
    ASSERT_EQ(started.exit_code, 0) << started.err;
    auto sshd = ReadSshdEnv(dir.str("sshd"));
    HALVO_REQUIRE(sshd, "a test sshd of its own (it needs root)");
    const int sessions = ChildCount(sshd->pid);

    Soak soak(CoreBinary(), dir.str("core"), *sshd);
    ASSERT_EQ(soak.Start(), "") << soak.CoreStderr();
    SoakSample first;
    const int ops = 3 * Soak::kMix;
    for (int i = 0; i < ops; ++i) {
        ASSERT_EQ(soak.Run(i), "") << "operation " << i << "\n" << soak.CoreStderr();
        // Each kind on its own: nothing of this operation stays open.
        const SoakSample s = soak.Settle(i + 1, sessions, INT_MAX, 10s);
        EXPECT_EQ(s.connections, 0) << "operation " << i;
        EXPECT_LE(s.sshd_children, sessions) << "operation " << i;
        if (i == 0) first = s;
    }
    const SoakSample last = soak.Settle(ops, sessions, first.fds + 2, 10s);
    EXPECT_EQ(last.connections, 0);
    EXPECT_LE(last.sshd_children, sessions);
    EXPECT_LE(last.fds, first.fds + 2) << "descriptors after the first operation: " << first.fds;
    EXPECT_GE(last.fds, first.fds - 2) << "descriptors after the first operation: " << first.fds;
    EXPECT_LE(last.threads, first.threads + Soak::kIdleThreads) << "threads after the first operation: " << first.threads;
}

}  // namespace
}  // namespace halvo::testing
