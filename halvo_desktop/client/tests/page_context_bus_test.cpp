/*
 * Checks that the page context bus and the data change bus signal from the event loop rather than
 * from inside the call that raised the change, and that several raises in one turn give one
 * signal. The tests turn the loop by hand: a count read before the turn shows that nothing was
 * sent early, and one read after it shows the merged result. The value rules behind this are
 * tested too, namely which fields count in equality and hashing of contexts and routes. The last
 * test covers the publisher, which writes a page's context to a bus that may be destroyed before
 * it.
 */
#include "client/state/page_context_bus.h"

#include <memory>

#include <QCoreApplication>
#include <QDateTime>
#include <QSet>

#include <gtest/gtest.h>

#include "client/state/data_change_bus.h"
#include "client/state/page_context_helper.h"

namespace {

// Runs what the loop has queued, which is where the buses notify from.
void runLoopTurn() { QCoreApplication::sendPostedEvents(); }

// Holds the number of signals and the bus content as it was during the latest one, which shows
// what a listener would read at that moment.
struct Counter {
    int count = 0;
    PageContext seen;
};

// The slot keeps references to both arguments, so the counter has to be alive whenever the loop
// may still deliver a signal.
void listen(PageContextBus& bus, Counter& counter) {
    QObject::connect(&bus, &PageContextBus::changed, &bus, [&bus, &counter] {
        ++counter.count;
        counter.seen = bus.current();
    });
}

// Leaving out the selection gives an unset optional, which is not the same as passing an empty
// string.
PageContext context(const QString& key, const QString& title, std::optional<QString> selected = std::nullopt,
                    std::optional<AppRoute> route = std::nullopt) {
    return PageContext{key, std::move(selected), title, std::move(route)};
}

}  // namespace

TEST(PageContextBus, NotifiesOnceFromTheLoopAndOnlyForRealChanges) {
    PageContextBus bus;
    Counter counter;
    listen(bus, counter);

    // Clearing an empty bus says nothing.
    bus.clear();
    runLoopTurn();
    EXPECT_EQ(counter.count, 0);

    // Two pushes in one turn: one signal, after push returned, with the second.
    bus.push(context("servers", "服务器列表"));
    bus.push(context("servers", "web-01", "id-1", AppRoute{"servers", "id-1", 7}));
    // Still zero after two pushes, because delivery waits for the loop to turn.
    EXPECT_EQ(counter.count, 0);
    runLoopTurn();
    EXPECT_EQ(counter.count, 1);
    EXPECT_EQ(counter.seen.title, QStringLiteral("web-01"));
    EXPECT_EQ(counter.seen.route->nonce, 7);

    // Equal but for the route: nothing, and the old route stays.
    bus.push(context("servers", "web-01", "id-1", AppRoute{"servers", "id-1", 8}));
    runLoopTurn();
    EXPECT_EQ(counter.count, 1);
    // The equal push is dropped whole: the stored context is not replaced, so nonce 8 never
    // reaches the bus.
    EXPECT_EQ(bus.current().route->nonce, 7);

    // An unset selection differs from an empty one.
    bus.push(context("servers", "web-01", QString()));
    runLoopTurn();
    EXPECT_EQ(counter.count, 2);

    bus.clear();
    runLoopTurn();
    EXPECT_EQ(counter.count, 3);
    EXPECT_EQ(bus.current(), PageContext{});
    // Needs its own check, since context equality ignores the route and the line above would pass
    // with a stale one.
    EXPECT_FALSE(bus.current().route.has_value());

    // Push and clear in one turn: one signal, and listeners see it empty.
    bus.push(context("scan", "扫描历史"));
    bus.clear();
    runLoopTurn();
    // The bus was empty before this pair of calls and is empty after it, yet one signal comes.
    // Changes are judged call by call, not by comparing the start and end of a turn.
    EXPECT_EQ(counter.count, 4);
    EXPECT_FALSE(counter.seen.pageKey.has_value());
}

// Both buses are destroyed with a notification still queued. The listener outlives them, so the
// zero counts come from the buses being gone and not from a receiver that was disconnected.
TEST(PageContextBus, DeletedBusNeverNotifies) {
    QObject listener;
    int pageCount = 0;
    int dataCount = 0;
    auto bus = std::make_unique<PageContextBus>();
    auto data = std::make_unique<DataChangeBus>();
    QObject::connect(bus.get(), &PageContextBus::changed, &listener, [&] { ++pageCount; });
    QObject::connect(data.get(), &DataChangeBus::changed, &listener, [&] { ++dataCount; });
    bus->push(context("audit", "审计"));
    data->notifyListeners();
    bus.reset();
    data.reset();
    runLoopTurn();
    EXPECT_EQ(pageCount, 0);
    EXPECT_EQ(dataCount, 0);
}

// This bus carries no value to compare, so each turn with at least one raise gives a signal. The
// third raise shows that a delivered signal does not block the next one.
TEST(PageContextBus, DataChangeRaisesInOneTurnGiveOneSignal) {
    DataChangeBus bus;
    int count = 0;
    QObject::connect(&bus, &DataChangeBus::changed, &bus, [&] { ++count; });
    bus.notifyListeners();
    bus.notifyListeners();
    EXPECT_EQ(count, 0);
    runLoopTurn();
    EXPECT_EQ(count, 1);
    bus.notifyListeners();
    runLoopTurn();
    EXPECT_EQ(count, 2);
}

TEST(PageContextBus, EqualityAndHashIgnoreTheRouteButRoutesCompareTheirNonce) {
    const PageContext a = context("ssh", "web-01", "id-1", AppRoute{"ssh", "id-1", 1});
    const PageContext b = context("ssh", "web-01", "id-1", AppRoute{"sftp", "/etc", 2});
    EXPECT_EQ(a, b);
    // Equal values must hash alike, or a QSet could hold both.
    EXPECT_EQ(qHash(a), qHash(b));
    EXPECT_NE(a, context("ssh", "web-02", "id-1"));
    EXPECT_NE(a, context("sftp", "web-01", "id-1"));
    EXPECT_NE(context("ssh", "t"), context("ssh", "t", QString()));
    // Three contexts go in and two remain, because a and b differ only in their routes.
    QSet<PageContext> set{a, b, context("ssh", "web-02")};
    EXPECT_EQ(set.size(), 2);

    // The extra parentheses keep the preprocessor from splitting the macro's arguments at the
    // commas inside the braces.
    EXPECT_EQ((AppRoute{"ssh", "x", 5}), (AppRoute{"ssh", "x", 5}));
    EXPECT_EQ(qHash(AppRoute{"ssh", "x", 5}), qHash(AppRoute{"ssh", "x", 5}));
    EXPECT_NE((AppRoute{"ssh", "x", 5}), (AppRoute{"ssh", "y", 5}));
    EXPECT_NE((AppRoute{"ssh", "x", 5}), (AppRoute{"sftp", "x", 5}));

    // Two routes to one item made a millisecond apart differ.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const AppRoute first = AppRoute::make("servers", "id-1");
    EXPECT_GE(first.nonce, before);
    AppRoute second = first;
    // Makes routes until the clock-based nonce moves on. The bound ends the loop if the clock
    // stands still, and the assertion after it then fails instead of the test hanging.
    for (int i = 0; i < 1'000'000 && second.nonce == first.nonce; ++i)
        second = AppRoute::make("servers", "id-1");
    ASSERT_GT(second.nonce, first.nonce);
    EXPECT_NE(first, second);
}

TEST(PageContextPublisher, PushesItsPageAndTouchesNothingOnceTheBusIsGone) {
    // Matched with the expected table by index, so both lists must keep the same order and length.
    const PublishingPage pages[] = {PublishingPage::servers(), PublishingPage::ssh(),  PublishingPage::sftp(),
                                    PublishingPage::cmdb(),    PublishingPage::scan(), PublishingPage::audit(),
                                    PublishingPage::services()};
    const std::pair<const char*, const char*> expected[] = {
        {"servers", "服务器列表"}, {"ssh", "SSH 终端"}, {"sftp", "SFTP"},      {"cmdb", "资产 CMDB"},
        {"scan", "扫描历史"},      {"audit", "审计"},   {"services", "服务列表"}};
    for (size_t i = 0; i < std::size(pages); ++i) {
        EXPECT_EQ(pages[i].key, QString::fromUtf8(expected[i].first));
        EXPECT_EQ(pages[i].defaultTitle, QString::fromUtf8(expected[i].second));
    }

    auto bus = std::make_unique<PageContextBus>();
    PageContextPublisher publisher(PublishingPage::ssh(), bus.get());
    EXPECT_EQ(publisher.pageContextBus(), bus.get());
    publisher.pushPageDefault();
    EXPECT_EQ(bus->current(), context("ssh", "SSH 终端"));
    EXPECT_FALSE(bus->current().selectedId.has_value());
    EXPECT_FALSE(bus->current().route.has_value());

    const AppRoute route{"ssh", "id-9", 3};
    publisher.pushPageContext("web-09", QStringLiteral("id-9"), route);
    // The expected context has no route, which equality ignores; the route is compared on the next
    // line, nonce included.
    EXPECT_EQ(bus->current(), context("ssh", "web-09", "id-9"));
    EXPECT_EQ(bus->current().route, route);

    publisher.clearPageContext();
    EXPECT_EQ(bus->current(), PageContext{});

    // The dashboard deletes its pages first; a page that outlives the bus
    // must still be safe to remove.
    publisher.pushPageDefault();
    bus.reset();
    // The publisher notices the bus's destruction and reports null instead of keeping a dangling
    // pointer, which is what turns the two calls below into no-ops.
    EXPECT_EQ(publisher.pageContextBus(), nullptr);
    publisher.pushPageDefault();
    publisher.clearPageContext();
    // The push made before the reset left a notification queued; turning the loop shows that it
    // does not reach the destroyed bus.
    runLoopTurn();
}
