// One core through a long run of mixed SSH operations: descriptors,
// connections, sshd login sessions and RSS every 100 operations, and whether
// they came back to their level after the first operation.
//
//   bench_soak CORE SSHD_DIR [operations]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "soak.h"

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
    {
        const int baseChildren = halvo::testing::ChildCount(sshd->pid);
        halvo::testing::Soak soak(argv[1], dir.string(), *sshd);
        if (std::string e = soak.Start(); !e.empty()) {
            std::fprintf(stderr, "bench_soak: set-up: %s\n%s", e.c_str(), soak.CoreStderr().c_str());
            return 1;
        }
        std::printf("%10s %6s %12s %15s %10s\n", "operations", "fds", "connections", "sshd sessions", "RSS KiB");
        auto print = [](const halvo::testing::SoakSample& s) {
            std::printf("%10d %6d %12d %15d %10ld\n", s.operations, s.fds, s.connections, s.sshd_children, s.rss_kib);
            std::fflush(stdout);
        };
        halvo::testing::SoakSample first;
        for (int i = 0; i < ops; ++i) {
            if (std::string e = soak.Run(i); !e.empty()) {
                ++failures;
                std::fprintf(stderr, "operation %d: %s\n", i, e.c_str());
            }
            if (i == 0) {
                first = soak.Settle(1, baseChildren, 1 << 20, std::chrono::seconds(10));
                print(first);
            }
            if ((i + 1) % 100 == 0 && i + 1 < ops) print(soak.Sample(i + 1));
        }
        const auto last = soak.Settle(ops, baseChildren, first.fds + 2, std::chrono::seconds(15));
        print(last);
        flat = last.connections == 0 && last.sshd_children <= baseChildren && last.fds <= first.fds + 2 &&
               last.fds >= first.fds - 2;
        std::printf("after the first operation: %d fds; at the end: %d fds, %d connections, %d sshd sessions "
                    "(base %d): %s; %d operations failed\n",
                    first.fds, last.fds, last.connections, last.sshd_children, baseChildren,
                    flat ? "back to their level" : "NOT back to their level", failures);
    }
    std::filesystem::remove_all(dir);
    return flat && failures == 0 ? 0 : 1;
}
