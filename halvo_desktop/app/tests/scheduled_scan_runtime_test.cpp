// The scheduled scans on real processes: the fake core for the client's
// lifetime (counting this test's child processes), the real core and the
// test sshd for a whole cycle through the dashboard.
#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "app/dashboard_screen.h"
#include "client/rpc/halvo_rpc_client.h"
#include "client/state/data_change_bus.h"
#include "features/scan/scheduled_scan_service.h"
#include "testing/rpc_test_support.h"
#include "testing/test_cores.h"
#include "testsupport.h"

using namespace std::chrono_literals;

namespace {

// Children of this process, zombies included: a killed core counts until
// it has been reaped.
int childProcesses() {
    // Reads the process table under /proc and counts the entries whose parent is this process. The
    // count covers the whole test program, so a child left over from one test would upset the
    // next.
    int n = 0;
    const QString self = QString::number(QCoreApplication::applicationPid());
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        // A process can end between the listing and this open, and some directories here are not
        // processes; both are skipped.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // pid (comm) state ppid ...: the name may hold spaces and brackets.
        const QList<QByteArray> rest = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // Cutting two characters past the last bracket leaves the state first and the parent
        // second: "42 (a b) S 7 1" becomes "S", "7", "1".
        if (rest.size() > 1 && rest[1] == self.toLatin1())
            ++n;
    }
    return n;
}

// Waits for an exact count for up to ten seconds. The event loop keeps running meanwhile, which
// lets ended processes be noticed and reaped.
bool childrenBecome(int count) {
    return QTest::qWaitFor([&] { return childProcesses() == count; }, 10000);
}

// Puts the fake core in place for one scope and reads back what it was asked. The variable is set
// after the resolver member is built, so this relies on the resolver reading it when a core is
// looked up. Members go in reverse order: the scenario first, the environment last.
struct FakeCore {
    explicit FakeCore(const char* scenario) : scenario(HalvoJson::parse(scenario)) {
        env.set("HALVO_CORE_BIN", qEnvironmentVariable("HALVO_FAKE_CORE"));
    }
    std::vector<std::string> linesOf(const std::string& method) const {
        std::vector<std::string> out;
        for (const std::string& line : scenario.requestLines())
            if (HalvoJson::parse(line).value("method", "") == method)
                out.push_back(line);
        return out;
    }
    // A set, so repeated requests from one process count once and the size tells how many
    // processes served the method.
    std::set<qint64> pidsOf(const std::string& method) const {
        std::set<qint64> out;
        for (const auto& [pid, line] : scenario.requests())
            if (HalvoJson::parse(line).value("method", "") == method)
                out.insert(pid);
        return out;
    }

    ScopedEnvironment env;
    ScopedCoreResolver resolver{environmentCoreResolver()};
    FakeCoreScenario scenario;
};

// A fragment without outer braces, to be joined into a scenario. The unmonitored server sits
// between the other two, so a scan of s1 followed by s2 shows that it was skipped.
constexpr const char* kTwoMonitored = R"("servers.list":{"result":[
    {"id":"s1","name":"one","monitor_enabled":true},
    {"id":"s0","name":"off","monitor_enabled":false},
    {"id":"s2","name":"two","monitor_enabled":true}]})";

// Holds a service with everything it reports to. The service keeps pointers to the two values and
// a callback into the list, so it is declared last and destroyed first.
struct Service {
    explicit Service(std::chrono::milliseconds unit = 1s)
        : service(&ScheduledScanService::createRuntimeClient,
                  [this](const ScheduledScanSummary& s) { summaries.push_back(s.serverCount); }, &nextRunAt,
                  &running, 300, 3, unit) {}
    bool waitCycleEnd() {
        // Both conditions are needed: running is also false before the first cycle, and only a
        // pending interval shows that the next one has been scheduled.
        return QTest::qWaitFor([&] { return !running.value() && service.pendingInterval(); }, 15000);
    }
    OptionalTimeValue nextRunAt;
    FlagValue running;
    std::vector<int> summaries;
    ScheduledScanService service;
};

}  // namespace

TEST(ScheduledScanRuntime, TheRuntimeClientStartsItsCoreAtOnceOrFailsWithTheRuntimesMessage) {
    // The exact counts below hold only if no earlier test left a child behind.
    ASSERT_EQ(childProcesses(), 0);
    {
        // The interval key comes twice on purpose, 300 and then 45, to show which one the map
        // keeps.
        FakeCore core(R"({"settings.list":{"result":[
            {"key":"scan.interval_seconds","value":"300"},{"key":"scan.enabled","value":"true"},
            {"key":"scan.interval_seconds","value":"45"}]}})");
        std::shared_ptr<ScheduledScanClient> client = ScheduledScanService::createRuntimeClient();
        EXPECT_EQ(childProcesses(), 1) << "started before any call";
        QObject receiver;
        std::optional<HalvoResult<QMap<QString, QString>>> settings;
        client->listSettings(&receiver, [&](const HalvoResult<QMap<QString, QString>>& r) { settings = r; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return settings.has_value(); }, 15000));
        EXPECT_EQ(settings->value(), (QMap<QString, QString>{{"scan.interval_seconds", "45"}, {"scan.enabled", "true"}}))
            << "a later key wins";
        client->close();
        EXPECT_TRUE(childrenBecome(0));
    }
    ScopedCoreResolver none(noCoreResolver());
    // Built from the same lookup on a machine without a core, so the test doesn't repeat the
    // wording.
    const QString expected =
        HalvoCoreRuntime::resolve(machineWithoutCore()).errorMessage().value_or(HalvoCoreRuntime::notReadyMessage());
    try {
        ScheduledScanService::createRuntimeClient();
        ADD_FAILURE() << "no core, yet a client";
    } catch (const HalvoStateError& error) {
        EXPECT_EQ(halvoErrorText(std::current_exception()), QStringLiteral("Bad state: ") + expected);
    }

    // The service without a core: no process, no callback, a retry later.
    Service s;
    // The empty resolver is still in force here. The retry falls back to 300 units of one second,
    // which is the 300000 ms expected below.
    s.service.start();
    ASSERT_TRUE(s.waitCycleEnd());
    EXPECT_TRUE(s.summaries.empty());
    EXPECT_EQ(s.service.pendingInterval(), std::optional(300000ms));
    EXPECT_EQ(childProcesses(), 0);
}

TEST(ScheduledScanRuntime, ScansAreScheduledRequestsOnOneProcessThatStaysForTheNextCycles) {
    FakeCore core((std::string(R"({"settings.list":{"result":[{"key":"scan.interval_seconds","value":"1"}]},)") +
                   kTwoMonitored + R"(,"scan.record":{"result":{"job":{"id":"j"},"snapshot":null}}})")
                      .c_str());
    Service s(1ms);  // a cycle every millisecond
    s.service.start();
    // One summary comes per finished cycle, so three of them mean at least three cycles of two
    // servers, the six scans required below. A further cycle may already be under way, hence no
    // exact count.
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.summaries.size() >= 3; }, 15000));
    EXPECT_EQ(childProcesses(), 1);
    s.service.dispose();
    EXPECT_TRUE(childrenBecome(0));
    EXPECT_EQ(core.pidsOf("settings.list").size(), 1u) << "one process for every cycle";
    const std::vector<std::string> scans = core.linesOf("scan.record");
    ASSERT_GE(scans.size(), 6u);
    const HalvoJson first = HalvoJson::parse(scans[0]);
    // Compares the serialized text, so the key order and the difference between null and an empty
    // string count as well.
    EXPECT_EQ(first["params"].dump(),
              R"({"server_id":"s1","scan_type":"scheduled","status":"","started_at":"","finished_at":"",)"
              R"("duration_ms":null,"error_message":"","cpu_usage":null,"memory_total":null,"memory_used":null,)"
              R"("disk_total":null,"disk_used":null,"load_average":"","uptime":"","collected_at":""})");
    EXPECT_EQ(HalvoJson::parse(scans[1])["params"]["server_id"], "s2");
}

TEST(ScheduledScanRuntime, AFailedPlanReadLeavesNoProcessBehind) {
    FakeCore core((std::string(R"({"settings.list":{"error":{"code":"internal","message":"store locked"}},)") +
                   kTwoMonitored + R"(,"scan.record":{"result":{"job":{"id":"j"},"snapshot":null}}})")
                      .c_str());
    Service s;
    s.service.start();
    ASSERT_TRUE(s.waitCycleEnd());
    // The list holds one entry, the server count 2: one cycle ended and both monitored servers
    // were in it.
    EXPECT_EQ(s.summaries, std::vector<int>{2});  // the fallback plan still scans
    // The process whose read failed is gone; the fresh one is held.
    EXPECT_TRUE(childrenBecome(1));
    const std::set<qint64> readers = core.pidsOf("settings.list");
    const std::set<qint64> scanners = core.pidsOf("scan.record");
    ASSERT_EQ(readers.size(), 1u);
    ASSERT_EQ(scanners.size(), 1u);
    EXPECT_NE(*readers.begin(), *scanners.begin());
    // The server list came from the scanning process too, so the replacement happened right after
    // the failed settings read and not later in the cycle.
    EXPECT_EQ(core.pidsOf("servers.list"), scanners);
    s.service.dispose();
    EXPECT_TRUE(childrenBecome(0));
}

TEST(ScheduledScanRuntime, DisposeInMidCycleLeavesNoProcessBehind) {
    FakeCore core((std::string("{") + kTwoMonitored + R"(,"scan.record":{"never":true}})").c_str());
    Service s;
    s.service.start();
    // Neither scan is ever answered, yet both requests arrive, so the second doesn't wait for the
    // first. This is the point where the service is disposed of with work open.
    ASSERT_TRUE(QTest::qWaitFor([&] { return core.linesOf("scan.record").size() == 2; }, 15000));
    EXPECT_EQ(childProcesses(), 1);
    s.service.dispose();
    // Checked without waiting: dispose() itself must clear the flag, while the process may take a
    // moment to go.
    EXPECT_FALSE(s.running.value());
    EXPECT_TRUE(childrenBecome(0));
    EXPECT_TRUE(s.summaries.empty());
    EXPECT_FALSE(s.service.pendingInterval());
}

TEST(RealCoreTest, ADashboardCycleStoresScheduledJobsAndReloadsTheServersQuietly) {
    const auto sshd = halvo::testing::FindTestSshd();
    ASSERT_TRUE(sshd) << "the test sshd must run (scripts/test-sshd.sh)";
    TemporaryCoreEnvironment home;
    home.env().set("HALVO_CORE_BIN", qEnvironmentVariable("HALVO_REAL_CORE"));
    ScopedCoreResolver resolver(environmentCoreResolver());
    {
        std::unique_ptr<HalvoRpcClient> client = resolveCore().createClient();
        QObject receiver;
        // The handler writes into a local, so the reply has to be in before the lambda returns;
        // reading the value comes last for that reason.
        auto add = [&](const QString& name, const QString& host, int port, bool monitored) {
            CreateServerRequest request;
            request.name = name;
            request.host = host;
            request.port = port;
            request.username = QString::fromStdString(sshd->user);
            request.authType = QStringLiteral("password");
            request.secret = QString::fromStdString(sshd->password);
            request.monitorEnabled = monitored;
            Awaited<ServerDto> created;
            client->createServer(request, &receiver, created.handler());
            return created.value().id;
        };
        // One server that answers, one with a port where the connection is refused, and one that
        // would answer but is not monitored.
        add(QStringLiteral("sshd"), QString::fromStdString(sshd->host), sshd->port, true);
        add(QStringLiteral("refused"), QStringLiteral("127.0.0.2"), 1, true);
        add(QStringLiteral("resting"), QString::fromStdString(sshd->host), sshd->port, false);
        client->close();
    }
    // The process used for setting up must be gone, or the later count of one would not stand for
    // the dashboard's core alone.
    ASSERT_TRUE(childrenBecome(0));

    DashboardScreen dashboard(std::nullopt, {});
    // The first cycle is already running, but both spies are attached before the event loop turns
    // again, so its signals are still caught.
    QSignalSpy changes(dashboard.dataChangeBus(), &DataChangeBus::changed);
    QSignalSpy loads(&dashboard, &DashboardScreen::serversLoadRequested);
    FlagValue* running = dashboard.scanRunning();
    EXPECT_TRUE(running->value()) << "the first cycle starts with the dashboard";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !running->value(); }, 60000));
    // The change signal may follow the end of the run, so it gets a wait of its own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes.size() >= 1; }, 5000));
    EXPECT_EQ(changes.size(), 1);
    ASSERT_EQ(loads.size(), 1);
    EXPECT_FALSE(loads[0][0].toBool()) << "reloaded without the loading indicator";
    ASSERT_TRUE(dashboard.nextScanAt()->value());
    // The quiet reload runs on a process of its own until its list is in.
    EXPECT_TRUE(childrenBecome(1)) << "the held core";

    // A second client reads the jobs back, which shows that they were stored and not merely held
    // by the dashboard.
    std::unique_ptr<HalvoRpcClient> client = resolveCore().createClient();
    QObject receiver;
    Awaited<QList<ScanJobDto>> jobs;
    client->listScanJobs(&receiver, jobs.handler());
    QStringList statuses;
    for (const ScanJobDto& job : jobs.value()) {
        EXPECT_EQ(job.scanType, QStringLiteral("scheduled"));
        EXPECT_NE(job.serverName, QStringLiteral("resting"));
        statuses << job.serverName + QLatin1Char('=') + job.status;
    }
    // The two scans may finish in either order, so the list is sorted. Its exact content also
    // rules out a second job for either server.
    statuses.sort();
    EXPECT_EQ(statuses, (QStringList{QStringLiteral("refused=failed"), QStringLiteral("sshd=success")}));
    client->close();
}
