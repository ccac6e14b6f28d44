// One core through a long run of mixed operations: descriptors, connections,
// sshd login sessions and RSS every 100 operations, whether they came back to
// their level after the first operation, and the RSS each operation added
// after the first 100 (by then the code that runs is paged in); fails when
// the core's own memory grows by more than a few KiB per operation over the
// second half of the run.
//
//   bench_soak CORE SSHD_DIR [operations]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "soak.h"

namespace {

// Over the second half of a run the core's own memory may grow by this much
// per operation: the agent sessions it keeps (a few KiB each) and the
// allocator settling. A buffer or connection kept per operation of one kind
// is several times more.
constexpr double kMaxAnonymousBytesPerOperation = 4096;
// Runs shorter than this are too short to judge the slope.
constexpr int kSlopeRun = 400;

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_soak CORE SSHD_DIR [operations]\n");
        return 2;
    }
    const int ops = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1000;
    auto sshd = halvo::testing::ReadSshdEnv(argv[2]);
    if (!sshd) {
        std::fprintf(stderr, "bench_soak: no sshd described in %s/env\n", argv[2]);
        return 2;
    }
    const auto dir = std::filesystem::temp_directory_path() / ("bench-soak-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    int failures = 0;
    bool flat = false;
    bool lean = true;
    {
        const int baseChildren = halvo::testing::ChildCount(sshd->pid);
        halvo::testing::Soak soak(argv[1], dir.string(), *sshd);
        if (std::string e = soak.Start(); !e.empty()) {
            std::fprintf(stderr, "bench_soak: set-up: %s\n%s", e.c_str(), soak.CoreStderr().c_str());
            return 1;
        }
        std::printf("%10s %6s %8s %12s %15s %10s %10s\n", "operations", "fds", "threads", "connections",
                    "sshd sessions", "RSS KiB", "anon KiB");
        auto print = [](const halvo::testing::SoakSample& s) {
            std::printf("%10d %6d %8d %12d %15d %10ld %10ld\n", s.operations, s.fds, s.threads, s.connections,
                        s.sshd_children, s.rss_kib, s.anon_kib);
            std::fflush(stdout);
        };
        halvo::testing::SoakSample first;
        halvo::testing::SoakSample warm;  // after the first hundred: the code that runs is paged in
        halvo::testing::SoakSample half;
        for (int i = 0; i < ops; ++i) {
            if (std::string e = soak.Run(i); !e.empty()) {
                ++failures;
                std::fprintf(stderr, "operation %d: %s\n", i, e.c_str());
            }
            if (i == 0) {
                first = soak.Settle(1, baseChildren, 1 << 20, std::chrono::seconds(10));
                print(first);
            }
            if (i + 1 == ops / 2) half = soak.Sample(i + 1);
            if ((i + 1) % 100 == 0 && i + 1 < ops) {
                const auto s = soak.Sample(i + 1);
                if (i + 1 == 100) warm = s;
                print(s);
            }
        }
        const auto last = soak.Settle(ops, baseChildren, first.fds + 2, std::chrono::seconds(15));
        print(last);
        flat = last.connections == 0 && last.sshd_children <= baseChildren && last.fds <= first.fds + 2 &&
               last.fds >= first.fds - 2 && last.threads <= first.threads + halvo::testing::Soak::kIdleThreads;
        std::printf("after the first operation: %d fds, %d threads; at the end: %d fds, %d threads, %d connections, "
                    "%d sshd sessions (base %d): %s; %d operations failed\n",
                    first.fds, first.threads, last.fds, last.threads, last.connections, last.sshd_children,
                    baseChildren,
                    flat ? "back to their level" : "NOT back to their level", failures);
        auto slope = [&](const char* what, int from, long fromKiB, long toKiB) {
            const double perOp = 1024.0 * static_cast<double>(toKiB - fromKiB) / (last.operations - from);
            std::printf("%s from operation %d to %d: %+ld KiB, %+.0f bytes per operation\n", what, from,
                        last.operations, toKiB - fromKiB, perOp);
            return perOp;
        };
        if (warm.operations > 0 && last.operations > warm.operations) {
            slope("RSS", warm.operations, warm.rss_kib, last.rss_kib);
            slope("anonymous RSS", warm.operations, warm.anon_kib, last.anon_kib);
        }
        if (ops >= kSlopeRun) {
            const double perOp = slope("anonymous RSS", half.operations, half.anon_kib, last.anon_kib);
            lean = perOp <= kMaxAnonymousBytesPerOperation;
            std::printf("over the second half: %s %.0f bytes per operation\n", lean ? "within" : "MORE THAN",
                        kMaxAnonymousBytesPerOperation);
        }
    }
    std::filesystem::remove_all(dir);
    return flat && lean && failures == 0 ? 0 : 1;
}
