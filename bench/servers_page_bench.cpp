// The servers page with a seeded inventory, shown offscreen with its event
// loop running as in the app: from the start of the load to the first paint
// of a card, beside loadServers alone in the same run (runs interleave);
// then a search keystroke and a jump to the end of the grid, each to the
// first paint of a card after it. Prints medians in ms and the number of
// card widgets alive.
//
// usage: servers_page_bench CORE DB RUNS
#include <algorithm>
#include <cstdio>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QScrollBar>
#include <QWindow>

#include "client/state/page_context_bus.h"
#include "features/servers/server_page.h"
#include "features/servers/server_repository.h"
#include "features/servers/server_workspace.h"

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double msSince(const QElapsedTimer& timer) { return timer.nsecsElapsed() / 1e6; }

// Notes the paint of any card.
class CardPaints : public QObject {
public:
    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && qobject_cast<ServerCard*>(watched))
            painted = true;
        return false;
    }
};

// Runs the event loop until a card has painted (or a second has passed).
void untilCardPainted(CardPaints& paints) {
    QElapsedTimer limit;
    limit.start();
    while (!paints.painted && limit.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void settle() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

std::shared_ptr<const LoadServersResult> load() {
    QEventLoop loop;
    std::shared_ptr<const LoadServersResult> result;
    ServerRepository().loadServers(nullptr, [&](const LoadServersResult& r) {
        result = std::make_shared<const LoadServersResult>(r);
        loop.quit();
    });
    loop.exec();
    return result;
}

void feed(ServerPage& page, std::shared_ptr<const LoadServersResult> result) {
    ServerPageInputs inputs;
    inputs.selectedServerId =
        result->servers.isEmpty() ? std::nullopt : std::optional(result->servers.first().id);
    inputs.result = std::move(result);
    page.setInputs(inputs);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: servers_page_bench CORE DB RUNS\n");
        return 2;
    }
    qputenv("HALVO_CORE_BIN", argv[1]);
    qputenv("HALVO_DB", argv[2]);
    const int runs = std::atoi(argv[3]);
    PageContextBus bus;
    CardPaints paints;
    app.installEventFilter(&paints);

    const auto check = load();  // warms the page cache and checks the data
    if (!check || check->message) {
        std::fprintf(stderr, "load failed: %s\n", check ? qPrintable(*check->message) : "no result");
        return 1;
    }

    std::vector<double> alone, painted, keystroke, scroll;
    int cardsAlive = 0;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        load();
        alone.push_back(msSince(timer));

        // The section as the dashboard shows it: a new page, the load, the paint.
        ServerPage page(&bus);
        page.resize(1400, 900);
        page.show();
        while (!page.windowHandle() || !page.windowHandle()->isExposed())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        settle();
        paints.painted = false;
        timer.restart();
        feed(page, load());
        untilCardPainted(paints);
        painted.push_back(msSince(timer));

        // One character more in the search (1,000 matches to 100).
        page.searchField()->setText(QStringLiteral("server-00"));
        settle();
        paints.painted = false;
        timer.restart();
        page.searchField()->setText(QStringLiteral("server-001"));
        untilCardPainted(paints);
        keystroke.push_back(msSince(timer));
        page.searchField()->clear();
        settle();

        // A jump to the end of the grid.
        QScrollBar* bar = page.workspace()->tileView()->verticalScrollBar();
        paints.painted = false;
        timer.restart();
        bar->setValue(bar->maximum());
        untilCardPainted(paints);
        scroll.push_back(msSince(timer));
        cardsAlive = page.workspace()->tileView()->liveTileCount();
    }
    std::printf("servers=%lld load=%.2f first_paint=%.2f keystroke=%.2f scroll=%.2f cards_alive=%d\n",
                static_cast<long long>(check->servers.size()), median(alone), median(painted), median(keystroke),
                median(scroll), cardsAlive);
    return 0;
}
