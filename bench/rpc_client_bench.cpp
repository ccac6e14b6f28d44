// HalvoRpcClient from creation to a completed health.check and close: what
// every page action of the desktop app pays. Prints median and p95.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <QCoreApplication>
#include <QEventLoop>

#include "client/rpc/halvo_rpc_client.h"
#include "client/runtime/halvo_core_runtime.h"

namespace {

// Times the whole life of an RPC client, with a new client for each run. Every run takes two
// readings from the same start, one after close() and one after the client is destroyed, so the
// second includes the first. The readings collect in two vectors, which figures() reduces to a
// median and a p95 once the loop is over.
struct Figures {
    double median;
    double p95;
};

Figures figures(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    const size_t n = ms.size();
    const double median = n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
    // Nearest rank, capped at the last element: 50 runs give index 47, while their median averages
    // indexes 24 and 25.
    return {median, ms[std::min(n - 1, static_cast<size_t>(0.95 * (n - 1) + 0.5))]};
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    // An unset, non-numeric, zero or negative RUNS falls back to 50, so there is always at least
    // one sample to reduce.
    const int runs = qEnvironmentVariableIntValue("RUNS") > 0 ? qEnvironmentVariableIntValue("RUNS") : 50;
    const HalvoCoreRuntime runtime = HalvoCoreRuntime::resolve();
    if (!runtime.isAvailable()) {
        std::fprintf(stderr, "no core: set HALVO_CORE_BIN\n");
        return 1;
    }

    using Clock = std::chrono::steady_clock;
    const auto msSince = [](Clock::time_point t0) {
        return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    };
    std::vector<double> toClose;
    std::vector<double> toDestroyed;
    QObject receiver;
    // The bound is inclusive to make up for the discarded run: 50 runs start 51 clients.
    for (int i = 0; i <= runs; ++i) {  // run 0 warms the page cache
        const auto t0 = Clock::now();
        auto client = runtime.createClient();
        QEventLoop loop;
        bool ok = false;
        client->call("health.check", std::nullopt, &receiver, [&](const HalvoRpcOutcome& outcome) {
            ok = outcome.ok();
            if (!ok)
                std::fprintf(stderr, "health.check failed: %s\n", outcome.errorText().toUtf8().constData());
            loop.quit();
        });
        // The reply must arrive from within this loop, since a quit() issued before exec() has no
        // effect.
        loop.exec();
        client->close();
        const double closed = msSince(t0);
        client.reset();
        const double destroyed = msSince(t0);
        // One failed call ends the benchmark without figures, as its timing would not describe a
        // completed check.
        if (!ok)
            return 1;
        if (i > 0) {
            toClose.push_back(closed);
            toDestroyed.push_back(destroyed);
        }
    }
    const Figures close = figures(toClose);
    const Figures destroyed = figures(toDestroyed);
    std::printf("runs: %d\n", runs);
    std::printf("create -> health.check -> close   median %7.2f ms  p95 %7.2f ms\n", close.median, close.p95);
    std::printf("  ... and the client destroyed    median %7.2f ms  p95 %7.2f ms\n", destroyed.median,
                destroyed.p95);
    return 0;
}
