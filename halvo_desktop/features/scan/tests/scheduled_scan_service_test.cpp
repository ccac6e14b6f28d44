// The scheduled scans against a scripted client, on a time unit of one
// millisecond per setting second where timers must fire.
#include <algorithm>
#include <chrono>
#include <deque>

#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "client/runtime/halvo_core_runtime.h"
#include "features/scan/scheduled_scan_service.h"

using namespace std::chrono_literals;

namespace {

// An empty id still gets a name, so such a server lacks nothing but its id. That lets a test show
// that the id alone decides whether a monitored server is scanned.
ServerDto server(const QString& id, bool monitored) {
    ServerDto s;
    s.id = id;
    s.name = id.isEmpty() ? QStringLiteral("nameless") : id;
    s.monitorEnabled = monitored;
    return s;
}

// What every fake client of one test shares: the script and the record.
struct Script {
    // The default is a successful read of an empty map, which yields the default plan. Calling
    // reset() on the optional turns the read into a failure.
    std::optional<QMap<QString, QString>> settings = QMap<QString, QString>{};  // none: the read fails
    std::optional<QList<ServerDto>> servers = QList<ServerDto>{};              // none: the list fails
    QSet<QString> failingScans;
    bool holdScans = false;  // scans wait for release()

    int clientsMade = 0;
    int closes = 0;
    int settingsReads = 0;
    int serverLists = 0;
    // Ids are added when a scan is asked for, so failing and held scans appear here too, in the
    // order they were begun.
    QStringList scanned;
    int inFlight = 0;
    int maxInFlight = 0;
    std::deque<std::function<void()>> held;

    // Takes the queue out before running it, so a scan held afterwards lands in an emptied queue
    // and waits for the next release(). Finishing a scan only posts its answer, so follow-up scans
    // begin on a later turn of the event loop and one call seldom drains a whole cycle.
    void release() {
        auto pending = std::move(held);
        held.clear();
        for (auto& finish : pending)
            finish();
    }
};

// Delivers the result from the event loop, so a handler does not run inside the call that asked
// for it. The receiver is the timer's context: if it is destroyed first, the handler is dropped.
template <typename T>
void answer(QObject* receiver, ScheduledScanClient::Handler<T> onDone, HalvoResult<T> result) {
    QTimer::singleShot(0, receiver, [onDone = std::move(onDone), result = std::move(result)] { onDone(result); });
}

// Wraps the error without throwing it, since results carry their failure as an exception_ptr.
std::exception_ptr failure(const char* text) { return std::make_exception_ptr(HalvoStateError(text)); }

class FakeScanClient : public ScheduledScanClient {
public:
    explicit FakeScanClient(Script& script) : script_(script) { ++script_.clientsMade; }

    void listServers(QObject* receiver, Handler<QList<ServerDto>> onDone) override {
        ++script_.serverLists;
        // closed_ is looked at when the call is made. Closing the client later does not change an
        // answer already on its way.
        answer(receiver, std::move(onDone),
               script_.servers && !closed_ ? HalvoResult<QList<ServerDto>>::success(*script_.servers)
                                           : HalvoResult<QList<ServerDto>>::failure(failure("list failed")));
    }
    void listSettings(QObject* receiver, Handler<QMap<QString, QString>> onDone) override {
        ++script_.settingsReads;
        answer(receiver, std::move(onDone),
               script_.settings && !closed_
                   ? HalvoResult<QMap<QString, QString>>::success(*script_.settings)
                   : HalvoResult<QMap<QString, QString>>::failure(failure("settings failed")));
    }
    void recordScheduledScan(const QString& serverId, QObject* receiver, Handler<HalvoNothing> onDone) override {
        script_.scanned << serverId;
        // The increment happens inside the max, so the peak includes this scan: with two in
        // flight, a third raises it to 3.
        script_.maxInFlight = std::max(script_.maxInFlight, ++script_.inFlight);
        // The outcome is settled at the start of the scan; a close() or script change while it is
        // held does not alter it.
        const bool fails = closed_ || script_.failingScans.contains(serverId);
        // The QPointer turns null if the receiver dies while the scan is held. The scan then still
        // leaves the inFlight count but answers nobody.
        auto finish = [this, receiver = QPointer<QObject>(receiver), onDone, fails] {
            --script_.inFlight;
            if (receiver)
                answer(receiver.data(), onDone,
                       fails ? HalvoResult<HalvoNothing>::failure(failure("scan failed"))
                             : HalvoResult<HalvoNothing>::success({}));
        };
        // Even an unheld scan finishes on a later turn, so scans begun together overlap and
        // maxInFlight can see them.
        if (script_.holdScans)
            script_.held.push_back(finish);
        else
            QTimer::singleShot(0, finish);
    }
    void close() override {
        ++script_.closes;
        closed_ = true;
    }

private:
    Script& script_;
    bool closed_ = false;
};

// A service with its notifiers, counting cycles and the running flag's turns.
struct Harness {
    // The unit is the length of one setting second. With the default of 1s an armed timer does not
    // fire within a test; with 1ms an interval of 5 passes in 5 milliseconds.
    explicit Harness(Script& script, std::chrono::milliseconds unit = 1s)
        : service([&script] { return std::make_shared<FakeScanClient>(script); },
                  [this](const ScheduledScanSummary& s) { summaries.push_back(s.serverCount); }, &nextRunAt,
                  &running, 300, 3, unit) {
        // Connected before any test calls start(), so the first turn to true is recorded as well.
        QObject::connect(&running, &FlagValue::changed, [this] { runningTurns.push_back(running.value()); });
    }
    // A cycle turns the flag on and off again, so n cycles leave at least 2n turns. Counting turns
    // as well as reading the flag keeps a service that has not started from passing as idle.
    // Returns false after five seconds.
    bool waitIdle(int cycles) {
        return QTest::qWaitFor([&] { return int(runningTurns.size()) >= 2 * cycles && !running.value(); }, 5000);
    }

    // The service gets pointers to these notifiers and its callback fills summaries, so they are
    // declared before it: members are built in this order and destroyed in reverse.
    OptionalTimeValue nextRunAt;
    FlagValue running;
    std::vector<int> summaries;
    std::vector<bool> runningTurns;
    ScheduledScanService service;
};

}  // namespace

TEST(ScheduledScanPlan, ReadsTheSettingsWithTheirDefaults) {
    using Plan = ScheduledScanService::Plan;
    struct Row {
        QMap<QString, QString> settings;
        Plan plan;
    };
    // Blanks around a value are ignored, but only lowercase "false" disables. An interval that is
    // zero, negative or not a number gives 300. 99999999999 is too big for 32 bits and must
    // survive, while the twenty-digit value overflows 64 bits and falls back. Concurrency is
    // capped at 20, and 0 means the default of 3.
    const Row rows[] = {
        {{}, {true, 300, 3}},
        {{{"scan.enabled", "false"}}, {false, 300, 3}},
        {{{"scan.enabled", "  false \t"}}, {false, 300, 3}},
        {{{"scan.enabled", "FALSE"}}, {true, 300, 3}},
        {{{"scan.enabled", "0"}}, {true, 300, 3}},
        {{{"scan.enabled", "true"}}, {true, 300, 3}},
        {{{"scan.interval_seconds", "0"}}, {true, 300, 3}},
        {{{"scan.interval_seconds", "-5"}}, {true, 300, 3}},
        {{{"scan.interval_seconds", "abc"}}, {true, 300, 3}},
        {{{"scan.interval_seconds", " 45 "}}, {true, 45, 3}},
        {{{"scan.interval_seconds", "99999999999"}}, {true, 99999999999, 3}},
        {{{"scan.interval_seconds", "99999999999999999999"}}, {true, 300, 3}},
        {{{"scan.max_concurrency", "50"}}, {true, 300, 20}},
        {{{"scan.max_concurrency", "0"}}, {true, 300, 3}},
        {{{"scan.max_concurrency", "1"}}, {true, 300, 1}},
        {{{"scan.max_concurrency", "7"}}, {true, 300, 7}},
    };
    for (const Row& row : rows) {
        const Plan plan = ScheduledScanService::planFrom(row.settings);
        // Each row holds at most one setting, so its first entry names it. The empty map is
        // handled apart because it has no first key.
        SCOPED_TRACE(row.settings.isEmpty() ? std::string("no settings")
                                            : (row.settings.firstKey() + "=" + row.settings.first()).toStdString());
        EXPECT_EQ(plan.enabled, row.plan.enabled);
        EXPECT_EQ(plan.intervalSeconds, row.plan.intervalSeconds);
        EXPECT_EQ(plan.maxConcurrency, row.plan.maxConcurrency);
    }
}

TEST(ScheduledScanService, TheFirstCycleArmsTheTimerForThePlansInterval) {
    Script script;
    script.settings = QMap<QString, QString>{{"scan.interval_seconds", "45"}};
    Harness h(script);
    const QDateTime before = QDateTime::currentDateTime();
    h.service.start();
    // The flag is up as soon as start() returns, before the settings have been read.
    EXPECT_TRUE(h.running.value());
    ASSERT_TRUE(h.waitIdle(1));
    EXPECT_EQ(h.service.pendingInterval(), std::optional(45000ms));
    ASSERT_TRUE(h.nextRunAt.value());
    // The service took its own "now" somewhere between the two clock readings, so the run time
    // must lie between each of them plus 45 seconds.
    EXPECT_GE(*h.nextRunAt.value(), before.addSecs(45));
    EXPECT_LE(*h.nextRunAt.value(), QDateTime::currentDateTime().addSecs(45));
    EXPECT_EQ(h.nextRunAt.value()->timeSpec(), Qt::LocalTime);
    EXPECT_EQ(h.summaries, std::vector<int>{0});  // no monitored server: a count of 0
}

TEST(ScheduledScanService, ADisabledPlanScansNothingAndArmsNoTimer) {
    Script script;
    script.settings = QMap<QString, QString>{{"scan.enabled", " false "}};
    // A monitored server is on offer, so the absence of scans below comes from the plan and not
    // from an empty list.
    script.servers = QList<ServerDto>{server("a", true)};
    Harness h(script);
    h.service.start();
    ASSERT_TRUE(h.waitIdle(1));
    // The flag still turns on and off, because the plan is read within the cycle.
    EXPECT_EQ(h.runningTurns, (std::vector<bool>{true, false}));
    EXPECT_EQ(script.serverLists, 0);
    EXPECT_TRUE(script.scanned.isEmpty());
    EXPECT_TRUE(h.summaries.empty());
    EXPECT_FALSE(h.service.pendingInterval());
    EXPECT_FALSE(h.nextRunAt.value());
}

TEST(ScheduledScanService, WorkersAreBoundedAndScanInListOrder) {
    struct Row {
        QString concurrency;
        int monitored;
        int expectedWorkers;
    };
    // The rows cover the setting as the limit (2), fewer servers than workers (2 of 5), the cap
    // (50 becomes 20) and the default for 0 (3).
    for (const Row& row : {Row{"2", 5, 2}, Row{"5", 2, 2}, Row{"50", 25, 20}, Row{"0", 6, 3}}) {
        SCOPED_TRACE(row.concurrency.toStdString() + " workers over " + std::to_string(row.monitored));
        Script script;
        script.settings = QMap<QString, QString>{{"scan.max_concurrency", row.concurrency}};
        // Neither of these may be scanned: one is not monitored, the other has no id. A second
        // unmonitored server goes in after s0, so skipping is also tried in the middle of the
        // list.
        QList<ServerDto> servers{server("off-1", false), server("", true)};
        QStringList expected;
        for (int i = 0; i < row.monitored; ++i) {
            servers << server(QStringLiteral("s%1").arg(i), true);
            expected << QStringLiteral("s%1").arg(i);
            if (i == 0)
                servers << server("off-2", false);
        }
        script.servers = servers;
        // Every row has an s1. Its failure must neither stop the worker that ran it nor cost the
        // cycle its client.
        script.failingScans = {"s1"};
        script.holdScans = true;
        Harness h(script);
        h.service.start();
        // Held scans pile up until no worker is free, so the count settles at the number of
        // workers.
        ASSERT_TRUE(QTest::qWaitFor([&] { return script.inFlight == row.expectedWorkers; }, 5000));
        // Release the scans in waves until the cycle ends.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // Releasing on each poll is needed because freed workers take further servers:
                // five servers on two workers need at least three waves.
                script.release();
                return !h.running.value();
            },
            5000));
        EXPECT_EQ(script.maxInFlight, row.expectedWorkers);
        EXPECT_EQ(script.scanned, expected);
        EXPECT_EQ(h.summaries, std::vector<int>{row.monitored});  // the failed scan counts
        EXPECT_EQ(script.clientsMade, 1);
        EXPECT_EQ(script.closes, 0);
    }
}

TEST(ScheduledScanService, AFailedServerListEndsTheCycleWithoutACallbackAndRetriesLater) {
    Script script;
    // The settings still read well here, so the failure comes after the plan is known.
    script.servers.reset();
    Harness h(script);
    h.service.start();
    ASSERT_TRUE(h.waitIdle(1));
    EXPECT_TRUE(h.summaries.empty());
    // The client whose list failed is closed and let go, and the next cycle is still armed at the
    // default 300 seconds.
    EXPECT_EQ(script.closes, 1);
    EXPECT_FALSE(h.service.hasClient());
    EXPECT_EQ(h.service.pendingInterval(), std::optional(300000ms));
}

TEST(ScheduledScanService, AFailedPlanReadScansWithTheFallbackOnAFreshHeldClient) {
    Script script;
    script.settings.reset();
    // Four servers are one more than the fallback's three workers, so the limit shows in inFlight.
    script.servers = QList<ServerDto>{server("a", true), server("b", true), server("c", true), server("d", true)};
    script.holdScans = true;
    Harness h(script);
    h.service.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return script.inFlight == 3; }, 5000));  // the fallback's 3 workers
    EXPECT_EQ(script.clientsMade, 2);
    EXPECT_EQ(script.closes, 1);  // the client whose read failed
    EXPECT_TRUE(h.service.hasClient());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            script.release();
            return !h.running.value();
        },
        5000));
    EXPECT_EQ(h.summaries, std::vector<int>{4});
    EXPECT_EQ(h.service.pendingInterval(), std::optional(300000ms));
    h.service.dispose();
    EXPECT_EQ(script.closes, 2);  // every client made is closed again
}

TEST(ScheduledScanService, NoCoreMeansNoCycleAndARetryAfterTheFallbackInterval) {
    int attempts = 0;
    int cycles = 0;
    FlagValue running;
    OptionalTimeValue nextRunAt;
    // Built without the harness because the factory has to throw. The interval, worker count and
    // time unit are the constructor's defaults.
    ScheduledScanService service(
        [&]() -> std::shared_ptr<ScheduledScanClient> {
            ++attempts;
            throw HalvoStateError(HalvoCoreRuntime::notReadyMessage());
        },
        [&](const ScheduledScanSummary&) { ++cycles; }, &nextRunAt, &running);
    service.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !running.value(); }, 5000));
    // The failed attempt is not repeated at once; the next one waits for the timer.
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(cycles, 0);
    EXPECT_EQ(service.pendingInterval(), std::optional(300000ms));
}

TEST(ScheduledScanService, CyclesRepeatOnOneClient) {
    Script script;
    script.settings = QMap<QString, QString>{{"scan.interval_seconds", "1"}};
    script.servers = QList<ServerDto>{server("a", true)};
    // One setting second lasts a millisecond here, so the timer fires between cycles and the same
    // client has to serve them all.
    Harness h(script, 1ms);
    h.service.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.summaries.size() >= 3; }, 5000));
    h.service.dispose();
    EXPECT_EQ(script.clientsMade, 1);
    EXPECT_EQ(script.closes, 1);
    EXPECT_EQ(script.scanned.size(), qsizetype(h.summaries.size()));
}

TEST(ScheduledScanService, StartTwiceRunsOneCycle) {
    Script script;
    Harness h(script);
    h.service.start();
    // The second call comes while the first cycle is still running and must change nothing, the
    // generation included.
    h.service.start();
    ASSERT_TRUE(h.waitIdle(1));
    EXPECT_EQ(script.settingsReads, 1);
    EXPECT_EQ(h.summaries.size(), 1u);
    EXPECT_EQ(h.service.generation(), 1);
}

TEST(ScheduledScanService, RescheduleDuringACycleLeavesItsOwnTimer) {
    Script script;
    script.settings = QMap<QString, QString>{{"scan.interval_seconds", "600"}};
    script.servers = QList<ServerDto>{server("a", true)};
    script.holdScans = true;
    Harness h(script);
    h.service.start();
    // The cycle has read 600 by now and is stuck in its held scan, so the change to 45 reaches
    // only the reschedule.
    ASSERT_TRUE(QTest::qWaitFor([&] { return script.inFlight == 1; }, 5000));
    script.settings = QMap<QString, QString>{{"scan.interval_seconds", "45"}};
    h.service.reschedule();
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.service.pendingInterval().has_value(); }, 5000));
    EXPECT_EQ(h.service.pendingInterval(), std::optional(45000ms));
    // The exact run time is kept because the interval alone would not reveal a timer armed a
    // second time for 45 seconds.
    const QDateTime armed = *h.nextRunAt.value();
    script.release();
    ASSERT_TRUE(h.waitIdle(1));
    // The cycle ended after the reschedule: the timer is still the one the
    // reschedule armed.
    EXPECT_EQ(h.summaries.size(), 1u);
    EXPECT_EQ(h.service.pendingInterval(), std::optional(45000ms));
    EXPECT_EQ(h.nextRunAt.value(), std::optional(armed));
    // A second QTimer child would mean that the ending cycle had armed one of its own.
    EXPECT_EQ(h.service.findChildren<QTimer*>().size(), 1);
}

TEST(ScheduledScanService, RescheduleToADisabledPlanStopsTheTimer) {
    Script script;
    Harness h(script);
    h.service.reschedule();  // not started: nothing
    EXPECT_EQ(script.settingsReads, 0);
    h.service.start();
    ASSERT_TRUE(h.waitIdle(1));
    ASSERT_TRUE(h.service.pendingInterval());
    EXPECT_TRUE(h.service.enabledValue()->value());
    script.settings = QMap<QString, QString>{{"scan.enabled", "false"}};
    h.service.reschedule();
    // The announced run time is cleared within reschedule() itself, before the new settings
    // arrive.
    EXPECT_FALSE(h.nextRunAt.value());
    ASSERT_TRUE(QTest::qWaitFor([&] { return script.settingsReads == 2; }, 5000));
    // settingsReads counts the request, not its answer, so the queued answer gets its turn before
    // the plan's effects are checked.
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(h.service.pendingInterval());
    EXPECT_FALSE(h.nextRunAt.value());
    EXPECT_FALSE(h.service.enabledValue()->value()) << "the rail says scans are off";
    // Switched back on: the flag follows the next read.
    script.settings = QMap<QString, QString>{};
    h.service.reschedule();
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.service.enabledValue()->value(); }, 5000));
}

TEST(ScheduledScanService, AfterDisposeNoTimerFiresAndRescheduleDoesNothing) {
    Script script;
    script.settings = QMap<QString, QString>{{"scan.interval_seconds", "5"}};
    Harness disposed(script, 1ms);
    disposed.service.start();
    ASSERT_TRUE(disposed.waitIdle(1));
    ASSERT_TRUE(disposed.service.pendingInterval());
    disposed.service.dispose();
    EXPECT_FALSE(disposed.service.pendingInterval());
    EXPECT_FALSE(disposed.nextRunAt.value());
    // Both calls must be ignored after dispose(); the count of one settings read shows that
    // neither began a new one.
    disposed.service.reschedule();
    disposed.service.start();
    EXPECT_EQ(script.settingsReads, 1);

    // A twin left running shows how long the disposed one's timer would
    // have taken: several of its cycles pass, the disposed one stays put.
    Script twinScript;
    twinScript.settings = script.settings;
    Harness twin(twinScript, 1ms);
    twin.service.start();
    // Three cycles of the twin include two waits of 5 milliseconds, longer than the single wait
    // the disposed timer had left.
    ASSERT_TRUE(QTest::qWaitFor([&] { return twin.summaries.size() >= 3; }, 5000));
    EXPECT_EQ(disposed.summaries.size(), 1u);
    EXPECT_EQ(script.settingsReads, 1);
    twin.service.dispose();
}

TEST(ScheduledScanService, DisposeInMidCycleClosesTheClientAndTakesNoFurtherServer) {
    Script script;
    // With the default of three workers, a, b and c are in flight and d and e are still waiting
    // when the service is disposed.
    script.servers = QList<ServerDto>{server("a", true), server("b", true), server("c", true), server("d", true),
                                      server("e", true)};
    script.holdScans = true;
    Harness h(script);
    h.service.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return script.inFlight == 3; }, 5000));
    h.service.dispose();
    EXPECT_EQ(script.closes, 1);
    // The flag drops inside dispose(), although three scans have yet to answer.
    EXPECT_FALSE(h.running.value());
    EXPECT_FALSE(h.nextRunAt.value());
    script.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return script.inFlight == 0; }, 5000));
    // The released scans' answers are still queued; they must be delivered to show that they start
    // neither d nor e. The second pass takes in what the first may have posted.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(script.scanned, (QStringList{"a", "b", "c"}));
    EXPECT_TRUE(h.summaries.empty());
    EXPECT_FALSE(h.service.pendingInterval());
    EXPECT_FALSE(h.running.value());
}

TEST(ScheduledScanService, ALongIntervalIsWaitedForInPiecesAQTimerCanHold) {
    Script script;
    script.settings = QMap<QString, QString>{{"scan.interval_seconds", "8640000"}};  // 100 days
    Harness h(script);
    h.service.start();
    ASSERT_TRUE(h.waitIdle(1));
    // The pending interval reports the whole wait of 8,640,000,000 milliseconds, not the piece now
    // running.
    EXPECT_EQ(h.service.pendingInterval(), std::optional(std::chrono::milliseconds(8640000000LL)));
    const QTimer* timer = h.service.findChild<QTimer*>();
    ASSERT_TRUE(timer);
    // A QTimer interval is an int of milliseconds, at most 2,147,483,647 or nearly 25 days, so 100
    // days start with one piece of that size.
    EXPECT_EQ(timer->interval(), INT_MAX);
    // 99 days instead of 100 leaves room for the time passed since arming, yet is far beyond what
    // a single piece could reach.
    EXPECT_GT(*h.nextRunAt.value(), QDateTime::currentDateTime().addDays(99));
}
