// The audit page on a database of many operation-log rows: creation to the
// first paint of its cards (core start and audit.list included) beside a
// bare client starting the core for the same reply; then a keystroke in the
// search field and a dropdown choice to the repaint, beside the filter alone
// over the loaded records. Prints medians, p95 and the peak RSS.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <sys/resource.h>

#include "client/rpc/halvo_rpc_client.h"
#include "client/rpc/halvo_rpc_records_operations.h"
#include "client/runtime/core_resolver.h"
#include "client/state/page_context_bus.h"
#include "features/audit/audit_page.h"
#include "ui/shared_panels.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Nearest rank over a sorted copy: of 20 values p95 is index 18 (0.95 * 19 + 0.5 cut down). The
// list must not be empty, so both counts given to main have to be at least one.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

// Waits for the first paint of a widget.
class PaintWatch : public QObject {
public:
    bool painted = false;
    Clock::time_point at;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // Only the first paint is kept. The filter runs before the widget paints, so the time
        // marks the start of that paint, and returning false lets the event go on to the widget.
        if (event->type() == QEvent::Paint && !painted) {
            painted = true;
            at = Clock::now();
        }
        return false;
    }
};

double floorOnce() {
    // Resolved before the clock starts, so finding the core is not part of the floor.
    const HalvoCoreRuntime runtime = resolveCore();
    const Clock::time_point start = Clock::now();
    std::unique_ptr<HalvoRpcClient> client = runtime.createClient();
    QObject receiver;
    bool done = false;
    int count = 0;
    // A failed reply counts as -1, which the check below reports along with any other count than
    // 100.
    client->listOperationLogs(&receiver, [&](const HalvoResult<QList<OperationLogDto>>& r) {
        done = true;
        count = r.ok() ? int(r.value().size()) : -1;
    });
    QTest::qWaitFor([&] { return done; }, 60000);
    // Taken before close(), so shutting the client down is not timed.
    const double elapsed = ms(Clock::now() - start);
    client->close();

    if (count != 100)
        std::fprintf(stderr, "floor: got %d records\n", count);
    return elapsed;
}

double pageOnce(PageContextBus& bus) {
    const Clock::time_point start = Clock::now();
    auto* page = new AuditPage(&bus);
    page->resize(1400, 1000);
    page->show();
    // The watch goes in only after loading has ended, so paints of the page while it still loads
    // are not taken for the cards.
    QTest::qWaitFor([&] { return !page->loading(); }, 60000);
    PaintWatch watch;
    const int shown = int(page->shownLogs().size());
    if (shown != 100)
        std::fprintf(stderr, "page: %d records\n", shown);
    if (shown > 0) {
        // An item view paints its contents on its viewport, so that is the widget to watch.
        page->listView()->viewport()->installEventFilter(&watch);
        QTest::qWaitFor([&] { return watch.painted; }, 60000);
    }
    const double elapsed = ms(watch.at - start);
    // The time is already computed, so tearing the page down stays out of it.
    delete page;
    return elapsed;
}

// Applies the change, then lays out and repaints the window at once.
double repaintAfter(QWidget* window, const std::function<void()>& change) {
    // Only pending layout requests are delivered, then repaint() draws at once where update()
    // would leave it to a later pass of the event loop. The change, layout and paint therefore all
    // fall inside the measured time.
    const Clock::time_point start = Clock::now();
    change();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    window->repaint();
    return ms(Clock::now() - start);
}

void report(const char* name, const std::vector<double>& v) {
    std::printf("  %-34s median %7.2f ms   p95 %7.2f ms\n", name, percentile(v, 0.5), percentile(v, 0.95));
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
    const int edits = argc > 2 ? std::atoi(argv[2]) : 50;
    PageContextBus bus;

    // Interleaved, so load on the machine hits both alike.
    std::vector<double> floor, page;
    for (int i = 0; i < runs; ++i) {
        floor.push_back(floorOnce());
        page.push_back(pageOnce(bus));
    }
    const double floorMedian = percentile(floor, 0.5);
    const double pageMedian = percentile(page, 0.5);
    // The looser of two limits: a floor of 40 ms allows 90, one of 200 ms allows 300. They meet at
    // 100 ms.
    const double bound = std::max(1.5 * floorMedian, floorMedian + 50.0);
    std::printf("audit page, creation to first paint of its cards (median of %d):\n", runs);
    std::printf("  floor: bare client, core start + audit.list   %7.2f ms\n", floorMedian);
    std::printf("  page                                          %7.2f ms   ratio %.2fx   bound %.2f ms: %s\n",
                pageMedian, pageMedian / floorMedian, bound, pageMedian <= bound ? "PASS" : "FAIL");

    // One loaded page serves all the edits, so no loading falls into their times.
    AuditPage shown(&bus);
    shown.resize(1400, 1000);
    shown.show();
    QTest::qWaitFor([&] { return !shown.loading(); }, 60000);
    QTest::qWait(50);
    QLineEdit* field = shown.filterBar()->field();
    std::vector<double> keys, drops, filterAlone;
    // Copied before the edits, so the floor runs over all loaded records each time.
    const QList<OperationLogView> logs = shown.snapshot()->logs;
    for (int i = 0; i < edits; ++i) {
        // Typing and deleting alternate, so the search text switches between one letter and none,
        // and every key changes the filter.
        const bool type = i % 2 == 0;
        keys.push_back(repaintAfter(&shown, [&] {
            if (type)
                QTest::keyClick(field, Qt::Key_S);
            else
                QTest::keyClick(field, Qt::Key_Backspace);
        }));
        // Read after the key, so the floor applies the same filter as the repaint just timed.
        AuditFilters filters = shown.filters();
        const Clock::time_point start = Clock::now();
        int passed = 0;
        for (const OperationLogView& log : logs)
            passed += matchesAuditFilters(log, filters) ? 1 : 0;
        filterAlone.push_back(ms(Clock::now() - start));
        // The count cannot be negative; testing it uses the result, so the compiler cannot drop
        // the timed loop.
        if (passed < 0)
            std::puts("");
    }
    DarkFilterDropdown* status = shown.filterBar()->dropdown(AuditFilterField::Status);
    for (int i = 0; i < edits; ++i) {
        // Switches between the second entry and the first; with a single entry it stays on that
        // one.
        const int index = i % 2 == 0 ? std::min(1, status->count() - 1) : 0;
        // Emits the signal directly, so opening the list is not part of the time.
        drops.push_back(repaintAfter(&shown, [&] { emit status->activated(index); }));
    }
    std::printf("search and dropdowns over %d loaded records (%d each):\n", int(logs.size()), edits);
    report("floor: the filter alone", filterAlone);
    report("keystroke to repaint", keys);
    report("dropdown choice to repaint", drops);
    const bool fast = percentile(keys, 0.5) <= 16 && percentile(keys, 0.95) <= 33 && percentile(drops, 0.5) <= 16 &&
                      percentile(drops, 0.95) <= 33;
    std::printf("  targets median <= 16 ms, p95 <= 33 ms: %s\n", fast ? "PASS" : "FAIL");
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux reports ru_maxrss in KiB, so one division gives MiB. It covers this process only, not
    // the cores it started.
    std::printf("peak RSS %.1f MiB\n", double(usage.ru_maxrss) / 1024.0);
    return 0;
}
