// The SFTP page listing a remote folder of many files offscreen: from the
// request to the first paint of its rows (core start, login and "ls"
// included), beside the same "ls" through a bare client started afresh per
// run, interleaved. Prints medians, the ratio and the row widgets alive.
//   sftp_page_bench <host> <port> <user> <password> <remote folder> <expected entries> [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <QApplication>
#include <QTest>

#include "client/rpc/halvo_rpc_client.h"
#include "client/runtime/core_resolver.h"
#include "client/state/page_context_bus.h"
#include "features/sftp/sftp_page.h"

namespace {

using Clock = std::chrono::steady_clock;

// Registers a password server through the core, opens the SFTP page on it, then alternates a bare
// client's listing of the folder with the page's own. The asynchronous calls are turned into
// sequential steps by waitOrDie, which keeps the event loop running until a flag set by a callback
// or by the page changes. PaintWatch supplies the end time of a page run, while bareOnce times
// itself. The ratio of the two medians decides the exit status.
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A wait that ends the run when it times out: a figure would be wrong.
template <typename Pred>
void waitOrDie(Pred pred, const char* what) {
    // qWaitFor processes events while it waits, so replies and paints can be delivered. The limit
    // is 60 seconds.
    if (!QTest::qWaitFor(pred, 60000)) {
        std::fprintf(stderr, "timed out: %s\n", what);
        std::exit(1);
    }
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    // For an even count this is the upper of the two middle values: with 10 runs, the sixth
    // smallest.
    return v[v.size() / 2];
}

// The first paint of a widget after arm().
class PaintWatch : public QObject {
public:
    explicit PaintWatch(std::function<bool()> ready) : ready_(std::move(ready)) {}
    // Leaves the old time in place, so `at` belongs to the current run only once `painted` is true
    // again.
    void arm() { painted = false; }
    bool painted = false;
    Clock::time_point at;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // Only the first paint that finds the condition true is stamped; earlier ones, such as
        // those of old rows, are ignored. A filter sees the event before the widget does, so the
        // time marks the start of that paint, not its end.
        if (event->type() == QEvent::Paint && !painted && ready_()) {
            painted = true;
            at = Clock::now();
        }
        // Returning false passes the event on, so the widget still paints.
        return false;
    }

private:
    std::function<bool()> ready_;
};

// Returns the new server's id, or an empty string if the core refused the request, which main
// takes as a reason to stop.
QString createServer(const char* host, int port, const char* user, const char* password) {
    auto client = resolveCore().createClient();
    CreateServerRequest request;
    request.name = QStringLiteral("bench-sftp");
    request.host = QString::fromUtf8(host);
    request.port = port;
    request.username = QString::fromUtf8(user);
    request.authType = QStringLiteral("password");
    request.secret = QString::fromUtf8(password);
    QObject receiver;
    QString id;
    bool done = false;
    client->createServer(request, &receiver, [&](const HalvoResult<ServerDto>& r) {
        done = true;
        if (r.ok())
            id = r.value().id;
        else
            std::fprintf(stderr, "servers.create: %s\n", qPrintable(r.errorText()));
    });
    // The callback writes to locals of this function, so it must not return before the reply is
    // in.
    waitOrDie([&] { return done; }, "servers.create");
    return id;
}

double bareOnce(const QString& serverId, const QString& folder, int expected) {
    // The clock starts before the client exists, so its creation is part of the figure.
    const Clock::time_point start = Clock::now();
    auto client = resolveCore().createClient();
    SFTPOperationRequest request;
    request.serverId = serverId;
    request.operation = QStringLiteral("ls");
    request.remotePath = folder;
    request.actorType = QStringLiteral("user");
    request.reason = QStringLiteral("浏览 ") + folder;
    request.timeoutSeconds = 30;
    request.confirmRisk = true;
    QObject receiver;
    // -1 marks a failed listing, which keeps it apart from an empty folder with 0 entries.
    int count = -1;
    bool done = false;
    client->executeSFTP(request, &receiver, [&](const HalvoResult<SFTPOperationResultDto>& r) {
        done = true;
        count = r.ok() ? int(r.value().entries.size()) : -1;
    });
    waitOrDie([&] { return done; }, "bare ls");
    // Taken before close(), so shutting the client down is not counted.
    const double elapsed = ms(Clock::now() - start);
    client->close();
    // A wrong count is only reported; the time still goes into the median.
    if (count != expected)
        std::fprintf(stderr, "bare: %d entries\n", count);
    return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 7) {
        std::fprintf(stderr, "usage: sftp_page_bench host port user password folder entries [runs]\n");
        return 2;
    }
    const QString folder = QString::fromUtf8(argv[5]);
    const int expected = std::atoi(argv[6]);
    const int runs = argc > 7 ? std::atoi(argv[7]) : 10;
    const QString serverId = createServer(argv[1], std::atoi(argv[2]), argv[3], argv[4]);
    if (serverId.isEmpty())
        return 1;

    PageContextBus bus;
    SFTPPage page(&bus);
    page.resize(1280, 800);
    page.show();
    page.setRequest(serverId, 1);
    page.setSectionShown(true);
    // Waits for either outcome, connected or error. Requiring autoConnectStarted keeps an idle tab
    // that has not begun to connect from looking finished.
    waitOrDie([&] { return page.activeTab() && page.activeTab()->autoConnectStarted && !page.activeTab()->remoteLoading &&
                           (page.activeTab()->connected || page.activeTab()->error); },
              "first listing");
    const SFTPPage::TabPtr tab = page.activeTab();
    if (!tab || !tab->connected) {
        std::fprintf(stderr, "page: no listing: %s\n", qPrintable(page.bannerText()));
        return 1;
    }
    SFTPEntryList* list = page.remotePane()->list();
    // The row count must equal the expected entries exactly; otherwise no paint qualifies and the
    // wait below ends the program by timeout.
    PaintWatch watch([&] { return !tab->remoteLoading && list->entryModel()->rowCount() == expected; });
    // Item views paint their rows on the viewport, so the filter has to sit there and not on the
    // list itself.
    list->viewport()->installEventFilter(&watch);

    std::vector<double> bare, paged;
    for (int i = 0; i < runs; ++i) {
        bare.push_back(bareOnce(serverId, folder, expected));
        // From a folder of its own, so every run resets the rows.
        page.listRemote(tab, QStringLiteral("/"));
        // This listing must finish before the clock starts, so its cost stays out of the figure.
        waitOrDie([&] { return !tab->remoteLoading; }, "page ls of /");
        watch.arm();
        const Clock::time_point start = Clock::now();
        page.listRemote(tab, folder);
        waitOrDie([&] { return watch.painted; }, "page rows painted");
        // Uses the stamp of the paint itself, so the time qWaitFor takes to notice the flag is not
        // added.
        paged.push_back(ms(watch.at - start));
    }
    const double bareMedian = median(bare);
    const double pageMedian = median(paged);
    const int rowWidgets = int(list->viewport()->findChildren<QWidget*>().size());
    const int pageWidgets = int(page.findChildren<QWidget*>().size());
    std::printf("remote folder of %d entries, median of %d runs\n", list->entryModel()->rowCount(), runs);
    std::printf("  bare client ls        %8.1f ms\n", bareMedian);
    std::printf("  page ls to rows paint %8.1f ms\n", pageMedian);
    std::printf("  ratio %.2f (target <= 1.30)\n", pageMedian / bareMedian);
    std::printf("  row widgets alive %d (rows painted by a delegate; %d widgets in the whole page)\n", rowWidgets,
                pageWidgets);
    // A page median of 250 ms against a bare 200 ms is 1.25 and exits 0; 270 ms would be 1.35 and
    // exit 1.
    return pageMedian / bareMedian <= 1.3 ? 0 : 1;
}
