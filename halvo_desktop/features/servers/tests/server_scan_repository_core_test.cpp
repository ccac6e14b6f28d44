// The server and scan repositories against the real halvo-core named by
// HALVO_CORE_BIN, in a fresh temporary home, and against the test sshd.
#include <QObject>

#include "features/cmdb/cmdb_repository.h"
#include "features/scan/scan_repository.h"
#include "features/servers/server_repository.h"
#include "testing/repository_test_support.h"
#include "testing/rpc_test_support.h"
#include "testsupport.h"

namespace {

// Fixture for tests that talk to a real core process. GoogleTest builds a new fixture object for
// each test, so the temporary home starts empty and nothing one test stores is visible to the
// next. The helpers hide the asynchronous handlers: each starts an operation and returns once its
// answer is in.
class RepositoryCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp skips the test body. The value is trimmed first, so a variable
        // holding nothing but blanks counts as unset.
        ASSERT_FALSE(qEnvironmentVariable("HALVO_CORE_BIN").trimmed().isEmpty()) << "HALVO_CORE_BIN is not set";
        // TearDown expects the child count of the whole test process to be zero, so a child left
        // from earlier would be blamed on this test.
        ASSERT_TRUE(childrenCollected());
    }
    // A core is killed before its operation answers; the event loop collects its exit.
    void TearDown() override {
        // qWaitFor keeps processing events while it polls, for up to 10 seconds; a plain sleep
        // would block the event loop the exits depend on.
        EXPECT_TRUE(QTest::qWaitFor([] { return childProcessCount() == 0; }, 10000)) << "a core outlived its operation";
    }

    // Uses EXPECT because ASSERT cannot return from a function with a value. After a failure the
    // test goes on with a default view, so errors further down may merely follow from this one.
    ServerView create(const CreateServerDraft& draft) {
        Answer<HalvoResult<ServerView>> answer;
        // The temporary repository is destroyed at the end of this statement, before the answer is
        // waited for. The operation therefore must not depend on the repository object staying
        // alive.
        ServerRepository().createServer(draft, &caller, answer.handler());
        EXPECT_TRUE(answer.get().ok()) << answer.get().errorText().toStdString();
        return answer.get().ok() ? answer.get().value() : ServerView{};
    }
    LoadServersResult load() {
        Answer<LoadServersResult> answer;
        ServerRepository().loadServers(&caller, answer.handler());
        return answer.get();
    }
    // Allows 60 seconds, since the core has to contact the host before it can answer.
    HalvoResult<ScanRecordResultView> scan(const ServerView& server) {
        Answer<HalvoResult<ScanRecordResultView>> answer;
        ScanRepository().recordManualScan({server.id, server.name, QStringLiteral("manual")}, &caller,
                                          answer.handler());
        return answer.get(60000);
    }
    // Seeds through the core itself, as an operator's earlier scans would.
    void recordScan(const RecordScanRequest& request) {
        // The client is a local that outlives the wait for the result, so the request is not cut
        // short by its destruction.
        auto client = HalvoCoreRuntime::resolve().createClient();
        Awaited<ScanResultDto> done;
        client->recordScan(request, &caller, done.handler());
        EXPECT_TRUE(done.result().ok()) << done.result().errorText().toStdString();
    }

    // Declared before the caller, so it is destroyed after it: the environment still stands while
    // the caller goes away.
    TemporaryCoreEnvironment home;
    QObject caller;
};

// The default address is a loopback port on which no SSH server is expected, so a real scan of
// such a server fails without leaving the machine. Monitoring is on, because a server with it off
// reads as offline.
CreateServerDraft draftNamed(const QString& name, const QString& host = QStringLiteral("127.0.0.2"), int port = 1) {
    CreateServerDraft draft;
    draft.name = name;
    draft.host = host;
    draft.port = port;
    draft.username = QStringLiteral("ops");
    draft.monitorEnabled = true;
    return draft;
}

// One timestamp serves as start, finish and collection time, so a single argument decides which
// scan is the latest. Memory is 512 MB of 2048 MB, which gives the 25 percent checked later.
RecordScanRequest explicitScan(const ServerView& server, const QString& status, double cpu, const QString& at) {
    RecordScanRequest request;
    request.serverId = server.id;
    request.scanType = QStringLiteral("manual");
    request.status = status;
    request.startedAt = at;
    request.finishedAt = at;
    request.durationMs = 5;
    request.cpuUsage = cpu;
    request.memoryUsed = 512LL * 1024 * 1024;
    // The LL suffix is needed: 2048 * 1024 * 1024 is 2147483648, one more than a 32-bit int can
    // hold.
    request.memoryTotal = 2048LL * 1024 * 1024;
    request.diskUsed = 10;
    request.diskTotal = 100;
    request.uptime = QStringLiteral("5 days");
    request.loadAverage = QStringLiteral("0.5 0.4 0.3");
    request.collectedAt = at;
    if (status == QLatin1String("failed"))
        request.errorMessage = QStringLiteral("auth refused");
    return request;
}

}  // namespace

// The servers are created out of alphabetical order, so the sorted names expected below cannot
// come from insertion order.
TEST_F(RepositoryCoreTest, SeededServersComeBackInTheCoresOrderWithTheirStatusesAndLabels) {
    const ServerView zeta = create(draftNamed(QStringLiteral("zeta")));
    const ServerView alpha = create(draftNamed(QStringLiteral("alpha")));
    const ServerView mid = create(draftNamed(QStringLiteral("mid")));
    CreateServerDraft unmonitored = draftNamed(QStringLiteral("beta"));
    // This server also gets no scan, which makes it the case for the placeholder texts.
    unmonitored.monitorEnabled = false;
    create(unmonitored);

    // Two scans of one server with different loads, 20 and 74.5: the CPU figure in the list tells
    // which of them was used.
    recordScan(explicitScan(alpha, QStringLiteral("success"), 20, QStringLiteral("2026-01-01T00:00:00Z")));
    recordScan(explicitScan(alpha, QStringLiteral("success"), 74.5, QStringLiteral("2026-01-02T00:00:00Z")));
    recordScan(explicitScan(mid, QStringLiteral("success"), 12, QStringLiteral("2026-01-02T00:00:00Z")));
    recordScan(explicitScan(zeta, QStringLiteral("failed"), 1, QStringLiteral("2026-01-02T00:00:00Z")));

    auto client = HalvoCoreRuntime::resolve().createClient();
    // The type is left unset on purpose; the check for "systemd" below depends on it.
    CreateServiceRequest service;
    service.serverId = mid.id;
    service.name = QStringLiteral("nginx");
    service.port = 443;
    Awaited<ServiceDto> serviceDone;
    client->createService(service, &caller, serviceDone.handler());
    ASSERT_TRUE(serviceDone.result().ok()) << serviceDone.result().errorText().toStdString();
    client.reset();

    const LoadServersResult result = load();
    // The streamed dereference is evaluated only when the expectation fails, which is exactly when
    // the message holds a value.
    EXPECT_FALSE(result.message.has_value()) << result.message->toStdString();
    ASSERT_EQ(result.servers.size(), 4);
    QStringList names;
    for (const ServerView& s : result.servers)
        names << s.name;
    EXPECT_EQ(names, (QStringList{"alpha", "beta", "mid", "zeta"}));

    const ServerView& a = result.servers[0];
    EXPECT_EQ(a.cpuPercent, 75) << "the later scan, 74.5 rounded";
    EXPECT_EQ(a.status, ServerStatus::warning);
    EXPECT_EQ(a.memoryCapacity, QStringLiteral("512 MB / 2.0 GB"));
    EXPECT_EQ(a.memoryPercent, 25);
    EXPECT_EQ(a.uptimeLabel, QStringLiteral("运行 5 days"));
    EXPECT_EQ(a.connectionResult, QStringLiteral("连接成功"));
    // The expected text goes through the same formatter, so this checks which timestamp was
    // chosen, not how it is written.
    EXPECT_EQ(a.lastScanLabel, ServerView::formatTimestamp(QStringLiteral("2026-01-02T00:00:00Z")));
    EXPECT_EQ(a.customerName, QStringLiteral("未分配客户"));
    EXPECT_EQ(result.servers[1].status, ServerStatus::offline);
    EXPECT_EQ(result.servers[1].logs, QStringList{QStringLiteral("等待扫描数据")});
    const ServerView& m = result.servers[2];
    EXPECT_EQ(m.status, ServerStatus::healthy);
    ASSERT_EQ(m.services.size(), 1);
    EXPECT_EQ(m.services[0].name, QStringLiteral("nginx"));
    EXPECT_EQ(m.services[0].type, QStringLiteral("systemd")) << "the core's default type";
    EXPECT_EQ(m.services[0].portText, QStringLiteral("443"));
    EXPECT_EQ(result.servers[3].status, ServerStatus::offline);
    EXPECT_EQ(result.servers[3].connectionResult, QStringLiteral("连接失败：auth refused"));
    // alpha counts although its status is warning, and mid is healthy; beta and zeta are offline.
    EXPECT_EQ(result.onlineCount(), 2);

    // The scan page sees the same records, newest first.
    Answer<ScanSnapshot> scans;
    ScanRepository().loadSnapshot(&caller, scans.handler());
    EXPECT_EQ(scans.get().servers.size(), 4);
    // One job and one metric for each of the four recordScan calls. The failed scan of zeta has a
    // metric too, because its request carried figures.
    EXPECT_EQ(scans.get().scanJobs.size(), 4);
    EXPECT_EQ(scans.get().metrics.size(), 4);
    EXPECT_EQ(scans.get().failedCount(), 1);
    EXPECT_FALSE(scans.get().message.has_value());
}

TEST_F(RepositoryCoreTest, CreateUpdateDeleteRoundTripAndARefusalReachesTheCaller) {
    CreateServerDraft draft = draftNamed(QStringLiteral("web"));
    draft.authType = QStringLiteral("password");
    draft.secret = QStringLiteral("s3cret");
    draft.tags = {QStringLiteral("edge")};
    const ServerView created = create(draft);
    EXPECT_FALSE(created.id.isEmpty());
    EXPECT_TRUE(created.hasAuthSecret);
    EXPECT_EQ(created.status, ServerStatus::warning);

    CreateServerDraft edit = draft;
    edit.name = QStringLiteral("web-renamed");
    edit.secret.clear();
    edit.monitorEnabled = false;
    Answer<HalvoResult<ServerView>> updated;
    // The id comes from the created server and the new field values from the edit.
    ServerRepository().updateServer(UpdateServerDraft::fromServer(created, edit), &caller, updated.handler());
    ASSERT_TRUE(updated.get().ok()) << updated.get().errorText().toStdString();
    EXPECT_EQ(updated.get().value().name, QStringLiteral("web-renamed"));
    // Turning monitoring off is enough to move the status from warning to offline; no scan took
    // place in between.
    EXPECT_EQ(updated.get().value().status, ServerStatus::offline);
    EXPECT_TRUE(updated.get().value().hasAuthSecret) << "an empty secret keeps the stored one";
    EXPECT_EQ(updated.get().value().tags, QStringList{QStringLiteral("edge")});

    // Loads again instead of relying on the update's reply, so the new name must really have been
    // stored.
    EXPECT_EQ(load().servers.at(0).name, QStringLiteral("web-renamed"));

    Answer<HalvoResult<ServerDeleteResultView>> deleted;
    ServerRepository().deleteServer(created.id, &caller, deleted.handler());
    ASSERT_TRUE(deleted.get().ok()) << deleted.get().errorText().toStdString();
    EXPECT_TRUE(load().servers.isEmpty());

    Answer<HalvoResult<ServerView>> refused;
    // A default draft has no name or host, which the core refuses. The refusal arrives through the
    // handler as an error result.
    ServerRepository().createServer(CreateServerDraft{}, &caller, refused.handler());
    ASSERT_FALSE(refused.get().ok());
    try {
        // An exception_ptr does not reveal its type, so it is rethrown to find out which exception
        // it holds.
        std::rethrow_exception(refused.get().error());
    } catch (const HalvoRpcException& e) {
        EXPECT_EQ(refused.get().errorText(), QString::fromUtf8(e.what()));
        EXPECT_TRUE(refused.get().errorText().startsWith(QStringLiteral("HalvoRpcException("))) << e.what();
    } catch (...) {
        ADD_FAILURE() << "expected HalvoRpcException";
    }

    // The customers and projects of the server dialog come from the same core.
    Answer<CmdbSnapshot> cmdb;
    CmdbRepository().loadSnapshot(&caller, cmdb.handler());
    EXPECT_FALSE(cmdb.get().message.has_value());
}

TEST_F(RepositoryCoreTest, ManualScanOfAnUnreachableServerIsAFailedJob) {
    const ServerView server = create(draftNamed(QStringLiteral("nowhere"), QStringLiteral("127.0.0.2"), 1));
    const HalvoResult<ScanRecordResultView> result = scan(server);
    // ok() says that the attempt was recorded, while job.status says how the scan went. An
    // unreachable host is thus a successful result holding a failed job.
    ASSERT_TRUE(result.ok()) << result.errorText().toStdString();
    EXPECT_EQ(result.value().job.status, QStringLiteral("failed"));
    EXPECT_FALSE(result.value().job.errorMessage.isEmpty());
    EXPECT_FALSE(result.value().snapshot.has_value());
    EXPECT_EQ(result.value().message, QStringLiteral("已记录 nowhere 的 manual 扫描任务。"));
    EXPECT_EQ(load().servers.at(0).status, ServerStatus::offline);

    // An unknown server is the core's error, passed on.
    ServerView ghost;
    // Only the id is set, and no server in this home has it. Unlike the unreachable host, this
    // gives an error result and no job.
    ghost.id = QStringLiteral("no-such-server");
    const HalvoResult<ScanRecordResultView> unknown = scan(ghost);
    EXPECT_THROW(std::rethrow_exception(unknown.error()), HalvoRpcException);
}

TEST_F(RepositoryCoreTest, ManualScanOfTheTestSshdRecordsAJobAndASnapshot) {
    HALVO_REQUIRE_TEST_SSHD(sshd);
    CreateServerDraft draft = draftNamed(QStringLiteral("sshd"), QString::fromStdString(sshd.host), sshd.port);
    draft.username = QString::fromStdString(sshd.user);
    draft.authType = QStringLiteral("password");
    draft.secret = QString::fromStdString(sshd.password);
    const ServerView server = create(draft);

    const HalvoResult<ScanRecordResultView> result = scan(server);
    ASSERT_TRUE(result.ok()) << result.errorText().toStdString();
    EXPECT_EQ(result.value().job.status, QStringLiteral("success")) << result.value().job.errorMessage.toStdString();
    // Fatal, because the lines below dereference the snapshot.
    ASSERT_TRUE(result.value().snapshot.has_value());
    EXPECT_TRUE(result.value().snapshot->cpuUsage.has_value());
    EXPECT_TRUE(result.value().snapshot->memoryPercent().has_value());

    // Takes a copy: load() returns a temporary, and a reference into its list would dangle after
    // this statement.
    const ServerView listed = load().servers.at(0);
    EXPECT_EQ(listed.connectionResult, QStringLiteral("连接成功"));
    // The real uptime and scan time cannot be predicted, so these checks merely rule out the
    // placeholders of a server that was never scanned.
    EXPECT_NE(listed.uptimeLabel, QStringLiteral("待扫描"));
    EXPECT_NE(listed.lastScanLabel, QStringLiteral("未扫描"));
}
