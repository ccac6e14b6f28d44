// A large upload and download through the SFTP page offscreen, progress
// shown, beside the same sftp.operation with the same task_id through a bare
// client without a subscriber, interleaved. A 10 ms timer runs throughout;
// its worst lateness during the page's transfers is the UI's longest stall.
//   sftp_page_transfer_bench <host> <port> <user> <password> <local file> <remote folder> <local out> [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <QApplication>
#include <QFileInfo>
#include <QTest>
#include <QTimer>

#include "client/rpc/halvo_rpc_client.h"
#include "client/runtime/core_resolver.h"
#include "client/state/page_context_bus.h"
#include "features/sftp/sftp_page.h"
#include "features/sftp/sftp_paths.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Polls through QTest::qWaitFor, which keeps the event loop running, so the replies and timers
// that make pred true can still be delivered. After 600000 ms, ten minutes, the whole process ends
// with code 1, so callers may take the condition as met once this returns.
template <typename Pred>
void waitOrDie(Pred pred, const char* what) {
    if (!QTest::qWaitFor(pred, 600000)) {
        std::fprintf(stderr, "timed out: %s\n", what);
        std::exit(1);
    }
}

// Sorts its own copy, so the caller's samples stay in run order. The list must not be empty. An
// even count gives the upper of the two middle values: 1, 2, 3, 4 has index 4 / 2 = 2 and yields
// 3.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The worst lateness of a 10 ms timer while armed.
class StallWatch : public QObject {
public:
    StallWatch() {
        // Qt's default coarse timer may fire some percent off its interval, and that slack would
        // be counted as lateness here.
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(10);
        connect(&timer_, &QTimer::timeout, this, [this] {
            const Clock::time_point now = Clock::now();
            // Lateness is the time since the last tick less the 10 ms interval, so ticks 63 ms
            // apart count as 53 ms. The tick time below is kept while disarmed too.
            if (armed_)
                worst = std::max(worst, std::chrono::duration<double, std::milli>(now - last).count() - 10.0);
            last = now;
        });
        last = Clock::now();
        timer_.start();
    }
    void arm(bool on) {
        armed_ = on;
        // Restarting from now keeps the time before arming out of the first measured gap.
        last = Clock::now();
    }
    // Grows over all armed spans and is not cleared by arm(), so the caller resets it between
    // measurements.
    double worst = 0;

private:
    QTimer timer_;
    Clock::time_point last;
    bool armed_ = false;
};

// Returns the id of the new server, or an empty string when the call fails, which main turns into
// exit code 1. The reply writes to locals by reference, so the function must not return before
// done is set.
QString createServer(char** argv) {
    auto client = resolveCore().createClient();
    CreateServerRequest request;
    request.name = QStringLiteral("bench-transfer");
    request.host = QString::fromUtf8(argv[1]);
    request.port = std::atoi(argv[2]);
    request.username = QString::fromUtf8(argv[3]);
    request.authType = QStringLiteral("password");
    request.secret = QString::fromUtf8(argv[4]);
    QObject receiver;
    QString id;
    bool done = false;
    client->createServer(request, &receiver, [&](const HalvoResult<ServerDto>& r) {
        // Set for failures as well, so that a refused request ends the wait at once instead of
        // running into the timeout.
        done = true;
        if (r.ok())
            id = r.value().id;
    });
    waitOrDie([&] { return done; }, "servers.create");
    return id;
}

double bareOnce(const QString& serverId, const QString& operation, const QString& remote, const QString& local,
                std::int64_t size) {
    // The clock starts before the client is made, so the bare time includes that set-up.
    const Clock::time_point start = Clock::now();
    auto client = resolveCore().createClient();
    SFTPOperationRequest request;
    request.serverId = serverId;
    request.operation = operation;
    request.remotePath = remote;
    request.localPath = local;
    request.actorType = QStringLiteral("user");
    request.taskId = QStringLiteral("sftp-transfer-bench-bare");
    request.timeoutSeconds = transferTimeoutSeconds(size);
    QObject receiver;
    QString status;
    client->executeSFTP(request, &receiver, [&](const HalvoResult<SFTPOperationResultDto>& r) {
        // The text doubles as the finished flag: the wait below ends when it is no longer empty,
        // whether it holds a status or an error.
        status = r.ok() ? r.value().status : r.errorText();
    });
    waitOrDie([&] { return !status.isEmpty(); }, "bare transfer");
    // Taken before close(), so that shutting the client down is not part of the transfer time.
    const double elapsed = seconds(Clock::now() - start);
    client->close();
    if (status != QStringLiteral("success"))
        std::fprintf(stderr, "bare %s: %s\n", qPrintable(operation), qPrintable(status));
    return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 8) {
        std::fprintf(stderr, "usage: sftp_page_transfer_bench host port user password file remote-folder out-folder [runs]\n");
        return 2;
    }
    const QFileInfo source(QString::fromUtf8(argv[5]));
    const QString remoteFolder = QString::fromUtf8(argv[6]);
    const QString outFolder = QString::fromUtf8(argv[7]);
    const int runs = argc > 8 ? std::atoi(argv[8]) : 3;
    const std::int64_t size = source.size();
    const double mib = double(size) / (1024.0 * 1024.0);
    const QString serverId = createServer(argv);
    if (serverId.isEmpty())
        return 1;

    PageContextBus bus;
    SFTPPage page(&bus);
    page.resize(1280, 800);
    page.show();
    page.setRequest(serverId, 1);
    page.setSectionShown(true);
    // The tab is tested first because it may not exist yet when polling begins.
    waitOrDie([&] { return page.activeTab() && page.activeTab()->connected; }, "first listing");
    const SFTPPage::TabPtr tab = page.activeTab();
    page.listRemote(tab, remoteFolder);
    // The path is compared as well, because an idle tab alone could still be showing the folder
    // listed before.
    waitOrDie([&] { return !tab->remoteLoading && tab->remotePath == remoteFolder; }, "remote folder");

    StallWatch stalls;
    // The same timer with nothing to do: the machine's own share of the stall.
    stalls.arm(true);
    // qWait runs the event loop, without which the timer could not tick and there would be no idle
    // figure.
    QTest::qWait(3000);
    stalls.arm(false);
    const double idleStall = stalls.worst;
    // The idle figure is saved, then cleared, so that the final worst value comes from the page's
    // transfers alone.
    stalls.worst = 0;
    std::vector<double> bareUp, bareDown, pageUp, pageDown;
    const QString remoteFile = joinRemote(remoteFolder, source.fileName());
    // Bare and page transfers alternate within each round, so a slow drift of the machine or
    // network touches both sets of samples.
    for (int i = 0; i < runs; ++i) {
        bareUp.push_back(bareOnce(serverId, QStringLiteral("upload"), remoteFile, source.filePath(), size));
        bareDown.push_back(bareOnce(serverId, QStringLiteral("download"), remoteFile,
                                    outFolder + QStringLiteral("/bare.bin"), size));

        // uploadLocal takes an entry of the tab's local listing, so the source's folder is opened
        // first and the file looked up by name.
        page.openLocalDirectory(tab, source.path());
        LocalFileEntry entry;
        for (const LocalFileEntry& e : *tab->localEntries)
            if (e.name == source.fileName())
                entry = e;
        stalls.arm(true);
        Clock::time_point start = Clock::now();
        page.uploadLocal(tab, entry);
        // Read right after the start, since the front of the list is taken to be the newest
        // transfer. The download below relies on the same order.
        TransferPtr task = page.transfers().front();
        // Any status other than running ends the wait, a failure included.
        waitOrDie([&] { return task->status != SFTPTransferStatus::running; }, "page upload");
        pageUp.push_back(seconds(Clock::now() - start));
        stalls.arm(false);
        // The download looks the file up in the remote listing, so the refresh after the upload
        // has to finish first. The stall watch is already off by then.
        waitOrDie([&] { return !tab->remoteLoading; }, "relist");

        // downloadRemote is given no destination, so the tab's local folder is moved away from the
        // source's folder beforehand.
        page.openLocalDirectory(tab, outFolder);
        SFTPFileEntryView remote;
        for (const SFTPFileEntryView& e : *tab->remoteEntries)
            if (e.name == source.fileName())
                remote = e;
        stalls.arm(true);
        start = Clock::now();
        page.downloadRemote(tab, remote);
        task = page.transfers().front();
        waitOrDie([&] { return task->status != SFTPTransferStatus::running; }, "page download");
        pageDown.push_back(seconds(Clock::now() - start));
        stalls.arm(false);
        if (task->status != SFTPTransferStatus::success)
            std::fprintf(stderr, "page download failed: %s\n", qPrintable(page.bannerText()));
    }
    // Both are times for the same size, so bare over page is the page's share of the bare speed: 9
    // s against 10 s gives 0.90, just on target.
    const double upRatio = median(bareUp) / median(pageUp);
    const double downRatio = median(bareDown) / median(pageDown);
    std::printf("%.0f MiB, median of %d runs\n", mib, runs);
    std::printf("  upload    bare %7.1f MiB/s   page %7.1f MiB/s   ratio %.2f (target >= 0.90)\n",
                mib / median(bareUp), mib / median(pageUp), upRatio);
    std::printf("  download  bare %7.1f MiB/s   page %7.1f MiB/s   ratio %.2f (target >= 0.90)\n",
                mib / median(bareDown), mib / median(pageDown), downRatio);
    std::printf("  longest UI stall during the page's transfers %.1f ms (target < 50); idle for 3 s: %.1f ms\n",
                stalls.worst, idleStall);
    return upRatio >= 0.9 && downRatio >= 0.9 && stalls.worst < 50 ? 0 : 1;
}
