// The dashboard's server list load against the core alone. For one database:
// the core alone (cold start, the load's four request lines one after
// another, to the fourth reply), ServerRepository::loadServers from the call
// to its result, and from the call to the servers page painted offscreen.
// Cases interleave, so drift hits each alike; prints medians in ms.
//
// usage: dashboard_load_bench CORE DB RUNS
#include <algorithm>
#include <cstdio>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QEventLoop>

#include "client/runtime/core_resolver.h"
#include "client/state/page_context_bus.h"
#include "features/servers/server_page.h"
#include "features/servers/server_repository.h"

namespace {

const char* kLines[] = {
    R"({"id":1,"method":"servers.list"})",
    R"({"id":2,"method":"scan.snapshots","params":{"server_id":"","limit":500}})",
    R"({"id":3,"method":"scan.jobs","params":{"server_id":"","scan_type":"","status":"","limit":500}})",
    R"({"id":4,"method":"services.list","params":{"server_id":""}})",
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double coreAlone(const QString& core) {
    QElapsedTimer timer;
    timer.start();
    QProcess p;
    p.start(core, {});
    p.waitForStarted();
    for (const char* line : kLines) {
        p.write(line);
        p.write("\n");
        while (!p.canReadLine())
            p.waitForReadyRead(30000);
        p.readLine();
    }
    const double ms = timer.nsecsElapsed() / 1e6;
    p.closeWriteChannel();
    p.waitForFinished(30000);
    return ms;
}

LoadServersResult load(double* ms) {
    QElapsedTimer timer;
    timer.start();
    // A plain loop, as the app runs: a test wait sleeps between its turns.
    QEventLoop loop;
    std::optional<LoadServersResult> result;
    ServerRepository().loadServers(nullptr, [&](const LoadServersResult& r) {
        result = r;
        loop.quit();
    });
    loop.exec();
    *ms = timer.nsecsElapsed() / 1e6;
    return result.value_or(LoadServersResult{});
}

double loadAndPaint(PageContextBus* bus) {
    QElapsedTimer timer;
    timer.start();
    double ignored = 0;
    auto result = std::make_shared<const LoadServersResult>(load(&ignored));
    ServerPage page(bus);
    page.resize(1200, 900);
    ServerPageInputs inputs;
    inputs.result = result;
    inputs.selectedServerId =
        result->servers.isEmpty() ? std::nullopt : std::optional(result->servers.first().id);
    page.setInputs(inputs);
    page.grab();
    return timer.nsecsElapsed() / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: dashboard_load_bench CORE DB RUNS\n");
        return 2;
    }
    const QString core = QString::fromLocal8Bit(argv[1]);
    qputenv("HALVO_CORE_BIN", argv[1]);
    qputenv("HALVO_DB", argv[2]);
    const int runs = std::atoi(argv[3]);
    PageContextBus bus;

    double ms = 0;
    const LoadServersResult check = load(&ms);  // warms the page cache and checks the data
    if (check.message) {
        std::fprintf(stderr, "load failed: %s\n", qPrintable(*check.message));
        return 1;
    }
    coreAlone(core);
    loadAndPaint(&bus);

    std::vector<double> alone, loaded, painted;
    for (int i = 0; i < runs; ++i) {
        alone.push_back(coreAlone(core));
        load(&ms);
        loaded.push_back(ms);
        painted.push_back(loadAndPaint(&bus));
    }
    std::printf("servers=%lld core_alone=%.2f load=%.2f painted=%.2f\n", static_cast<long long>(check.servers.size()),
                median(alone), median(loaded), median(painted));
    return 0;
}
