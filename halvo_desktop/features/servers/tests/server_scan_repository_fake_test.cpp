// The server, scan and CMDB repositories on the fake core: the requests each
// operation writes, in order and on which process, and how replies, errors
// and a missing core become results.
#include <set>

#include <QDateTime>
#include <QObject>
#include <QRegularExpression>

#include "features/cmdb/cmdb_repository.h"
#include "features/scan/scan_repository.h"
#include "features/servers/server_repository.h"
#include "testing/repository_test_support.h"
#include "testing/rpc_test_support.h"

namespace {

// Each on a fresh core, so each is that core's first request.
const std::set<std::string> kFourRequests = {
    R"({"id":1,"method":"servers.list"})",
    R"({"id":1,"method":"scan.snapshots","params":{"server_id":"","limit":500}})",
    R"({"id":1,"method":"scan.jobs","params":{"server_id":"","scan_type":"","status":"","limit":500}})",
    R"({"id":1,"method":"services.list","params":{"server_id":""}})",
};

// Canned replies by method name, built so that a wrong choice of record shows. The record with no
// server has the newest date and 99 percent CPU, s1 has two records with equal times, s2 mixes
// time zones, and s3 has times that are not dates. Each competing record has its own CPU figure,
// so the displayed percentage identifies the one picked.
HalvoJson inventory() {
    return HalvoJson::parse(R"({
      "servers.list": {"result": [
        {"id": "s1", "name": "alpha", "host": "10.0.0.1", "monitor_enabled": true},
        {"id": "s2", "name": "beta", "host": "10.0.0.2", "monitor_enabled": true},
        {"id": "s3", "name": "gamma", "host": "10.0.0.3", "monitor_enabled": true}]},
      "scan.snapshots": {"result": [
        {"server_id": "", "cpu_usage": 99, "collected_at": "2030-01-01T00:00:00Z"},
        {"server_id": "s1", "cpu_usage": 10, "collected_at": "2026-01-02T00:00:00Z"},
        {"server_id": "s1", "cpu_usage": 95, "collected_at": "2026-01-02T00:00:00Z"},
        {"server_id": "s1", "cpu_usage": 96, "collected_at": "2026-01-01T00:00:00Z"},
        {"server_id": "s2", "cpu_usage": 20, "collected_at": "2026-01-01T08:00:00+08:00"},
        {"server_id": "s2", "cpu_usage": 80, "collected_at": "2026-01-01T01:00:00Z"},
        {"server_id": "s3", "cpu_usage": 30, "collected_at": "b-later"},
        {"server_id": "s3", "cpu_usage": 31, "collected_at": "a-earlier"}]},
      "scan.jobs": {"result": [
        {"server_id": "s1", "status": "success", "scan_type": "manual", "started_at": "2026-01-02T00:00:00Z"},
        {"server_id": "s2", "status": "success", "started_at": "2026-01-01T00:00:00Z"},
        {"server_id": "s2", "status": "failed", "started_at": "2026-01-01T00:00:01Z"}]},
      "services.list": {"result": [
        {"server_id": "s1", "name": "nginx", "port": 80},
        {"server_id": "ghost", "name": "orphan"},
        {"server_id": "", "name": "unbound"},
        {"server_id": "s1", "name": "redis"}]}
    })");
}

// The code and trace id are fixed. They appear again in the exception text that the mutation test
// compares in full.
HalvoJson errorReply(const char* message) {
    return {{"error", {{"code", "internal"}, {"message", message}, {"trace_id", "t1"}}}};
}

// Fixture for tests against scripted replies. A test creates a FakeCoreScenario before it calls a
// repository, then reads back from it which request lines were written and by which process. The
// scenario must stay in scope until the operation has answered.
class RepositoryFakeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(qEnvironmentVariable("HALVO_CORE_BIN").isEmpty()) << "HALVO_CORE_BIN is not set";
        // A child left over from earlier would spoil both the zero count in TearDown and the exact
        // count of four in the deleted-caller test.
        ASSERT_TRUE(childrenCollected());
    }
    // Every operation kills its core before it answers; the event loop
    // collects its exit.
    void TearDown() override { EXPECT_TRUE(QTest::qWaitFor([] { return childProcessCount() == 0; }, 10000)); }

    // Returns once the handler has been called, so a test can look at the recorded requests right
    // afterwards.
    LoadServersResult load() {
        Answer<LoadServersResult> answer;
        ServerRepository().loadServers(&caller, answer.handler());
        return answer.get();
    }

    QObject caller;
};

QStringList namesOf(const LoadServersResult& result) {
    QStringList names;
    for (const ServerView& server : result.servers)
        names << server.name;
    return names;
}

}  // namespace

// The four processes run side by side, so the order in which their requests arrive is not fixed.
// The lines are therefore compared as a set and not by position.
TEST_F(RepositoryFakeTest, LoadSendsFourRequestsEachOnItsOwnProcessAndPicksTheLatestRecords) {
    FakeCoreScenario fake(inventory());
    const LoadServersResult result = load();

    const auto requests = fake.requests();
    // Sets drop duplicates, so the total is checked first. Four requests that form a set of four
    // different lines leave no room for a repeated one.
    ASSERT_EQ(requests.size(), 4u);
    std::set<std::string> lines;
    std::set<qint64> pids;
    for (const auto& [pid, line] : requests) {
        lines.insert(line);
        pids.insert(pid);
    }
    EXPECT_EQ(lines, kFourRequests);
    EXPECT_EQ(pids.size(), 4u) << "one process per list";

    EXPECT_FALSE(result.message.has_value());
    // Fatal, because the references below index into the list.
    ASSERT_EQ(namesOf(result), (QStringList{"alpha", "beta", "gamma"}));
    const ServerView& alpha = result.servers[0];
    const ServerView& beta = result.servers[1];
    const ServerView& gamma = result.servers[2];
    // A tie keeps the first listed; an older one later in the list loses;
    // the record without a server is skipped.
    EXPECT_EQ(alpha.cpuPercent, 10);
    // The tied record with 95 percent would not give healthy, so the status confirms the choice as
    // well.
    EXPECT_EQ(alpha.status, ServerStatus::healthy);
    // 08:00+08:00 is midnight UTC, earlier than 01:00Z: compared as times.
    EXPECT_EQ(beta.cpuPercent, 80);
    // The later-started failed job wins although it is listed second.
    EXPECT_EQ(beta.status, ServerStatus::offline);
    // Unparsable times compare as text and show unchanged.
    EXPECT_EQ(gamma.cpuPercent, 30);
    EXPECT_EQ(gamma.lastScanLabel, QStringLiteral("b-later"));
    // gamma has metrics but no job, and the connection text follows the job. The missing job does
    // not make it offline: it is the second server in the online count below, next to alpha.
    EXPECT_EQ(gamma.connectionResult, QStringLiteral("未扫描"));
    // Services in list order; ones for no listed server appear nowhere.
    ASSERT_EQ(alpha.services.size(), 2);
    EXPECT_EQ(alpha.services[0].name, QStringLiteral("nginx"));
    EXPECT_EQ(alpha.services[1].name, QStringLiteral("redis"));
    EXPECT_TRUE(beta.services.isEmpty());
    EXPECT_EQ(result.onlineCount(), 2);
}

// The warnings come in a fixed order: snapshots, jobs, services. A failing side list costs only
// its own data, and the servers are still shown.
TEST_F(RepositoryFakeTest, FailingSideRequestsBecomeWarningsInOrder) {
    const QString snapshots = QStringLiteral("指标缓存加载失败：snapshots down");
    const QString jobs = QStringLiteral("扫描任务加载失败：jobs down");
    const QString services = QStringLiteral("服务清单加载失败：services down");
    // The last case names the failing methods in a different order from the expected message, so
    // the message order cannot be taken from this table.
    const struct {
        std::vector<const char*> failing;
        QString message;
    } cases[] = {
        {{"scan.snapshots"}, snapshots},
        {{"scan.jobs"}, jobs},
        {{"services.list"}, services},
        {{"services.list", "scan.snapshots", "scan.jobs"}, snapshots + "；" + jobs + "；" + services},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        // Starts from a new inventory in each round; otherwise the error replies of earlier cases
        // would add their warnings to the later ones.
        HalvoJson scenario = inventory();
        for (const char* method : c.failing) {
            const std::string what = std::string(method) == "scan.snapshots" ? "snapshots down"
                                     : std::string(method) == "scan.jobs"    ? "jobs down"
                                                                             : "services down";
            scenario[method] = errorReply(what.c_str());
        }
        FakeCoreScenario fake(scenario);
        const LoadServersResult result = load();
        // Comparing an optional with a plain string is false when the optional is empty, so this
        // also checks that a message is present.
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(namesOf(result), (QStringList{"alpha", "beta", "gamma"}));
        EXPECT_EQ(fake.requests().size(), 4u) << "every request is still sent";
    }
}

// Without the server list there is nothing to attach the other records to, so their good replies
// are dropped. The message is a fixed prefix plus a readable reason.
TEST_F(RepositoryFakeTest, AFailedServerListLeavesNoServersAndTheErrorText) {
    const QString prefix = QStringLiteral("无法连接 halvo-core，当前不展示示例数据：");
    // The expected texts leave out technical detail: "database is locked" becomes a request to try
    // again, and neither the exit code 3 nor "disk full" is shown. In the last case one bad
    // element rejects the whole list, although the object before it could be read.
    const struct {
        const char* name;
        HalvoJson reply;
        QString message;
    } cases[] = {
        {"error reply", errorReply("database is locked"), prefix + "本地数据库正忙，请稍后重试。"},
        {"core exits", HalvoJson{{"exit", {{"code", 3}, {"stderr", "disk full"}}}}, prefix + "本地服务已退出"},
        {"an element that is not an object", HalvoJson{{"result", HalvoJson::parse(R"([{"id":"s1"}, 7])")}},
         prefix + "本地服务返回了无法识别的内容"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HalvoJson scenario = inventory();
        scenario["servers.list"] = c.reply;
        FakeCoreScenario fake(scenario);
        const LoadServersResult result = load();
        EXPECT_TRUE(result.servers.isEmpty());
        EXPECT_EQ(result.message, c.message);
    }
}

// The three side lists never reply here, so a load that waited for all four answers could not
// finish. The failed server list has to settle the result alone.
TEST_F(RepositoryFakeTest, AFailedServerListAnswersWithoutWaitingForTheOtherLists) {
    HalvoJson scenario = inventory();
    scenario["servers.list"] = errorReply("database is locked");
    for (const char* method : {"scan.snapshots", "scan.jobs", "services.list"})
        scenario[method] = HalvoJson{{"never", true}};
    FakeCoreScenario fake(scenario);
    const LoadServersResult result = load();
    EXPECT_TRUE(result.servers.isEmpty());
    EXPECT_EQ(result.message, QStringLiteral("无法连接 halvo-core，当前不展示示例数据：本地数据库正忙，请稍后重试。"));
    // The cores still waiting are ended with it (checked on tear-down).
}

// Guards the concurrency of the load. If it held back a request until an earlier reply was in, the
// log would show an answer before the fourth request.
TEST_F(RepositoryFakeTest, ALoadSendsAllFourRequestsBeforeTheFirstAnswer) {
    // Every list answers only once four requests have arrived at the fakes
    // together (or after a long wait), and logs when it does.
    HalvoJson scenario = inventory();
    for (const char* method : {"servers.list", "scan.snapshots", "scan.jobs", "services.list"})
        scenario[method]["after_requests"] = 4;
    FakeCoreScenario fake(scenario);
    const LoadServersResult result = load();
    // Holding the replies back must not change the outcome, so the result is that of an ordinary
    // load.
    EXPECT_EQ(namesOf(result), (QStringList{"alpha", "beta", "gamma"}));
    EXPECT_FALSE(result.message.has_value());

    const std::vector<std::string> log = fake.log();
    // Four requests and four answers make eight entries. Request lines are JSON and begin with a
    // brace, which is how the loops below tell the two kinds apart.
    ASSERT_EQ(log.size(), 8u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_TRUE(log[i].starts_with('{')) << "entry " << i << " is " << log[i];
    for (std::size_t i = 4; i < 8; ++i)
        EXPECT_TRUE(log[i].starts_with("answered ")) << "entry " << i << " is " << log[i];
}

// Covers what each operation gives when no core can be found. Loads return empty lists with the
// not-ready message, mutations return an error, and a manual scan returns a local job marked as
// blocked.
TEST_F(RepositoryFakeTest, WithoutACoreNothingStartsAndTheNotReadyMessageComesBack) {
    // Never meant to answer here. It is present so that a process started by mistake would leave a
    // request behind for the last check.
    FakeCoreScenario fake(inventory());
    // Counts how often a core is looked up. The eight expected at the end are one for the server
    // load, three for the mutations, two for the scan snapshot, one for the CMDB snapshot and one
    // for the manual scan.
    auto calls = std::make_shared<int>(0);
    // Kept in a local for the rest of the test, because every operation below must find no core.
    const auto resolver = scopedNoCore(calls);
    const QString notReady = HalvoCoreRuntime::notReadyMessage();

    const LoadServersResult loaded = load();
    EXPECT_TRUE(loaded.servers.isEmpty());
    EXPECT_EQ(loaded.message, notReady);

    Answer<HalvoResult<ServerView>> created;
    ServerRepository().createServer(CreateServerDraft{}, &caller, created.handler());
    Answer<HalvoResult<ServerView>> updated;
    ServerRepository().updateServer(UpdateServerDraft{}, &caller, updated.handler());
    Answer<HalvoResult<ServerDeleteResultView>> deleted;
    ServerRepository().deleteServer(QStringLiteral("s1"), &caller, deleted.handler());
    // All three mutations were started before the first is waited for; each has its own Answer, so
    // their results cannot mix.
    for (const std::exception_ptr& error : {created.get().error(), updated.get().error(), deleted.get().error()}) {
        try {
            std::rethrow_exception(error);
        } catch (const ServerRepositoryException& e) {
            EXPECT_EQ(e.message(), notReady);
            EXPECT_EQ(QString::fromUtf8(e.what()), notReady);
        } catch (...) {
            ADD_FAILURE() << "expected ServerRepositoryException";
        }
    }

    Answer<ScanSnapshot> scans;
    ScanRepository().loadSnapshot(&caller, scans.handler());
    EXPECT_TRUE(scans.get().servers.isEmpty());
    EXPECT_TRUE(scans.get().scanJobs.isEmpty());
    // The server load inside already reports the missing core, and the snapshot shows the same
    // text once, not joined to a second one.
    EXPECT_EQ(scans.get().message, notReady);

    Answer<CmdbSnapshot> cmdb;
    CmdbRepository().loadSnapshot(&caller, cmdb.handler());
    EXPECT_EQ(cmdb.get().message, notReady);

    ScanRecordDraft draft{QStringLiteral("s1"), QStringLiteral("alpha"), QStringLiteral("manual")};
    Answer<HalvoResult<ScanRecordResultView>> scanned;
    ScanRepository().recordManualScan(draft, &caller, scanned.handler());
    // Unlike the mutations, a manual scan without a core is not an error. The result is ok and
    // holds a job built locally from the draft, with a fixed id and the reason as its error
    // message.
    ASSERT_TRUE(scanned.get().ok());
    const ScanRecordResultView& local = scanned.get().value();
    const QString blocked = QStringLiteral("本地服务暂未就绪，无法写入真实扫描记录。");
    EXPECT_EQ(local.job.id, QStringLiteral("local-manual-scan"));
    EXPECT_EQ(local.job.serverId, QStringLiteral("s1"));
    EXPECT_EQ(local.job.serverName, QStringLiteral("alpha"));
    EXPECT_EQ(local.job.scanType, QStringLiteral("manual"));
    EXPECT_EQ(local.job.status, QStringLiteral("blocked"));
    EXPECT_EQ(local.job.durationMs, 0);
    EXPECT_EQ(local.job.errorMessage, blocked);
    EXPECT_EQ(local.message, blocked);
    EXPECT_FALSE(local.snapshot.has_value());
    // No scan ran, so start and finish are the same instant, in line with the duration of 0.
    EXPECT_EQ(local.job.startedAt, local.job.finishedAt);
    // The time must be UTC with exactly three millisecond digits and a final Z.
    EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)").match(local.job.startedAt).hasMatch())
        << local.job.startedAt.toStdString();
    // The pattern alone would accept local time with a Z added. On a machine at UTC+8 such a value
    // would be 28800 seconds off, far outside the minute allowed here.
    EXPECT_LE(std::abs(QDateTime::fromString(local.job.startedAt, Qt::ISODateWithMs)
                           .secsTo(QDateTime::currentDateTimeUtc())),
              60);

    // Each operation resolved once (the scan snapshot twice: servers, then scans).
    EXPECT_EQ(*calls, 8);
    EXPECT_TRUE(fake.requests().empty()) << "no core process may start";
}

// Compares the request lines in full, so a missing, renamed or reordered key fails the test.
// Fields left unset in the draft are still sent, as empty strings, an empty list or the default
// port 22.
TEST_F(RepositoryFakeTest, MutationsWriteEveryKeyAndPassErrorsOn) {
    // The update reply says that monitoring is off while the draft sent has it on. The returned
    // status thus shows whether the view is built from the reply or from the draft.
    FakeCoreScenario fake(HalvoJson::parse(R"({
      "servers.create": {"result": {"id": "s9", "name": "web", "host": "h", "monitor_enabled": true}},
      "servers.update": {"result": {"id": "s9", "name": "web2", "host": "h", "monitor_enabled": false}},
      "servers.delete": {"result": {"operation_id": "o", "status": "ok"}}
    })"));
    CreateServerDraft draft;
    draft.name = QStringLiteral("web");
    draft.host = QStringLiteral("h");
    draft.authType = QStringLiteral("password");
    draft.secret = QStringLiteral("pw");
    draft.monitorEnabled = true;

    Answer<HalvoResult<ServerView>> created;
    ServerRepository().createServer(draft, &caller, created.handler());
    ASSERT_TRUE(created.get().ok()) << created.get().errorText().toStdString();
    // The reply alone: no scan data yet, so monitoring on reads "warning".
    EXPECT_EQ(created.get().value().id, QStringLiteral("s9"));
    EXPECT_EQ(created.get().value().status, ServerStatus::warning);
    EXPECT_EQ(created.get().value().lastScanLabel, QStringLiteral("未扫描"));

    // Only the id is filled in, since the other values of the update are expected to come from the
    // draft.
    ServerView server;
    server.id = QStringLiteral("s9");
    Answer<HalvoResult<ServerView>> updated;
    ServerRepository().updateServer(UpdateServerDraft::fromServer(server, draft), &caller, updated.handler());
    ASSERT_TRUE(updated.get().ok());
    // Offline follows from monitor_enabled being false in the reply; the draft's true would have
    // given warning.
    EXPECT_EQ(updated.get().value().status, ServerStatus::offline);

    Answer<HalvoResult<ServerDeleteResultView>> deleted;
    ServerRepository().deleteServer(QStringLiteral("s9"), &caller, deleted.handler());
    ASSERT_TRUE(deleted.get().ok());
    EXPECT_EQ(deleted.get().value().message, QString()) << "a reply without message gives an empty one";

    // Each mutation was awaited before the next began, so here, unlike in a server load, the
    // requests can be checked by position.
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].second,
              R"({"id":1,"method":"servers.create","params":{"name":"web","host":"h","port":22,"username":"",)"
              R"("auth_type":"password","secret":"pw","customer_id":"","project_id":"","environment":"","tags":[],)"
              R"("note":"","monitor_enabled":true}})");
    // An update has two keys that a create lacks: the id, and clear_auth, which is false here
    // because the draft carries a secret to store.
    EXPECT_EQ(requests[1].second,
              R"({"id":1,"method":"servers.update","params":{"id":"s9","name":"web","host":"h","port":22,"username":"",)"
              R"("auth_type":"password","secret":"pw","clear_auth":false,"customer_id":"","project_id":"",)"
              R"("environment":"","tags":[],"note":"","monitor_enabled":true}})");
    EXPECT_EQ(requests[2].second, R"({"id":1,"method":"servers.delete","params":{"id":"s9"}})");
    EXPECT_NE(requests[0].first, requests[1].first) << "a process per operation";

    // Replaces the scripted replies for later requests; the checks on the earlier requests are
    // already done.
    fake.setScenario(HalvoJson{{"servers.create", errorReply("server name is required")}});
    Answer<HalvoResult<ServerView>> refused;
    ServerRepository().createServer(CreateServerDraft{}, &caller, refused.handler());
    ASSERT_FALSE(refused.get().ok());
    EXPECT_THROW(std::rethrow_exception(refused.get().error()), HalvoRpcException);
    // The text is put together from the error's code, its trace id and its message, in that order.
    EXPECT_EQ(refused.get().errorText(),
              QStringLiteral("HalvoRpcException(internal, trace_id: t1): server name is required"));
}

// The server load runs to its end before the scan lists are asked for. Its four requests may
// arrive in any order, but the two that follow are at positions 4 and 5.
TEST_F(RepositoryFakeTest, ScanSnapshotLoadsServersThenJobsAndMetricsOnASecondProcess) {
    HalvoJson scenario = inventory();
    scenario["services.list"] = errorReply("services down");
    FakeCoreScenario fake(scenario);
    Answer<ScanSnapshot> answer;
    ScanRepository().loadSnapshot(&caller, answer.handler());
    const ScanSnapshot& snapshot = answer.get();

    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 6u);
    // Asks for 100 records, where the server load asks for 500. The ids 1 and 2 of these two
    // requests show that one client sends both.
    EXPECT_EQ(requests[4].second,
              R"({"id":1,"method":"scan.jobs","params":{"server_id":"","scan_type":"","status":"","limit":100}})");
    EXPECT_EQ(requests[5].second, R"({"id":2,"method":"scan.snapshots","params":{"server_id":"","limit":100}})");
    // The two scan lists share a process, which differs from the one behind the first request of
    // the server load.
    EXPECT_EQ(requests[4].first, requests[5].first);
    EXPECT_NE(requests[0].first, requests[4].first);

    EXPECT_EQ(snapshot.servers.size(), 3);
    EXPECT_EQ(snapshot.scanJobs.size(), 3);
    // All eight metrics are kept, including the one without a server, which the server load skips.
    EXPECT_EQ(snapshot.metrics.size(), 8);
    EXPECT_EQ(snapshot.scanJobs[2].status, QStringLiteral("failed"));
    EXPECT_EQ(snapshot.failedCount(), 1);
    // Metrics stay in reply order: index 0 is the record without a server at 99 percent, and index
    // 1 is the first one of s1.
    EXPECT_EQ(snapshot.metrics[1].cpuUsage, 10.0);
    // The server load's warning is the snapshot's message.
    EXPECT_EQ(snapshot.message,
              QStringLiteral("服务清单加载失败：services down"));
}

// The jobs and metrics stand or fall together. When either request fails, the list that did arrive
// is dropped as well, so the page never shows one without the other.
TEST_F(RepositoryFakeTest, AFailingScanListFillsNeitherList) {
    for (const char* failing : {"scan.jobs", "scan.snapshots"}) {
        SCOPED_TRACE(failing);
        // The server load sees the same failure, as a warning, and still
        // lists its servers; the scan lists then fail as a whole.
        HalvoJson scenario = inventory();
        scenario[failing] = errorReply("scan store down");
        FakeCoreScenario fake(scenario);
        Answer<ScanSnapshot> answer;
        ScanRepository().loadSnapshot(&caller, answer.handler());
        const ScanSnapshot& snapshot = answer.get();
        // The servers come from the earlier load, which treats the same failure as a mere warning,
        // so they survive.
        EXPECT_EQ(snapshot.servers.size(), 3);
        EXPECT_TRUE(snapshot.scanJobs.isEmpty());
        EXPECT_TRUE(snapshot.metrics.isEmpty());
        // The server load has produced its own warning about the same failure, but the scan error
        // takes its place and the two are not joined.
        EXPECT_EQ(snapshot.message,
                  QStringLiteral("无法连接 halvo-core，当前不展示扫描示例：scan store down"));
    }
}

// A manual scan sends just the server id and the scan type and leaves the measuring to the core.
// The remaining keys are present but unset. Numbers go out as null and not as 0, which could be
// read as a measured value.
TEST_F(RepositoryFakeTest, ManualScanSendsAllFifteenKeysWithNullNumbers) {
    // The reply has a job but no snapshot key, which must give an empty optional and not an error.
    FakeCoreScenario fake(HalvoJson::parse(R"({"scan.record": {"result": {
        "job": {"id": "j1", "server_id": "s1", "server_name": "alpha", "scan_type": "manual", "status": "failed",
                "error_message": "dial tcp: connection refused"}}}})"));
    Answer<HalvoResult<ScanRecordResultView>> answer;
    ScanRepository().recordManualScan({QStringLiteral("s1"), QStringLiteral("alpha"), QStringLiteral("manual")}, &caller,
                                      answer.handler());
    // A refused connection is a result to record, so the operation itself succeeds.
    ASSERT_TRUE(answer.get().ok()) << answer.get().errorText().toStdString();
    EXPECT_EQ(answer.get().value().job.status, QStringLiteral("failed"));
    EXPECT_FALSE(answer.get().value().snapshot.has_value());
    EXPECT_EQ(answer.get().value().message, QStringLiteral("已记录 alpha 的 manual 扫描任务。"));
    // The adjacent literals join into one string, so the list has a single element; a comma
    // between them would turn it into several. The server's name is in the draft but not among the
    // parameters.
    EXPECT_EQ(fake.requestLines(),
              std::vector<std::string>{
                  R"({"id":1,"method":"scan.record","params":{"server_id":"s1","scan_type":"manual","status":"",)"
                  R"("started_at":"","finished_at":"","duration_ms":null,"error_message":"","cpu_usage":null,)"
                  R"("memory_total":null,"memory_used":null,"disk_total":null,"disk_used":null,"load_average":"",)"
                  R"("uptime":"","collected_at":""}})"});

    // An error reply takes the other path: the result holds an exception and no job.
    fake.setScenario(HalvoJson{{"scan.record", errorReply("sql: no rows in result set")}});
    Answer<HalvoResult<ScanRecordResultView>> refused;
    ScanRepository().recordManualScan({QStringLiteral("nope"), QStringLiteral("nope"), QStringLiteral("manual")}, &caller,
                                      refused.handler());
    EXPECT_THROW(std::rethrow_exception(refused.get().error()), HalvoRpcException);
}

// Project p2 has a trailing space in its customer id. It is counted among all projects but does
// not belong to "c1", because ids are compared exactly and not trimmed.
TEST_F(RepositoryFakeTest, CmdbSnapshotLabelsAndDropsAPartialAnswer) {
    HalvoJson scenario = HalvoJson::parse(R"({
      "customers.list": {"result": [{"id": "c1", "name": "Acme"}, {"id": "c2", "name": "Beta"}]},
      "projects.list": {"result": [{"id": "p1", "customer_id": "c1", "name": "Shop"},
                                   {"id": "p2", "customer_id": "c1 ", "name": "Blank"},
                                   {"id": "p3", "customer_id": "c2", "name": "Api"}]}
    })");
    {
        FakeCoreScenario fake(scenario);
        Answer<CmdbSnapshot> answer;
        CmdbRepository().loadSnapshot(&caller, answer.handler());
        const CmdbSnapshot& cmdb = answer.get();
        EXPECT_FALSE(cmdb.message.has_value());
        EXPECT_EQ(cmdb.customers.size(), 2);
        EXPECT_EQ(cmdb.projects.size(), 3);
        ASSERT_EQ(cmdb.projectsFor(QStringLiteral("c1")).size(), 1);
        EXPECT_EQ(cmdb.projectsFor(QStringLiteral("c1"))[0].name, QStringLiteral("Shop"));
        // The ids 1 and 2 show that both lists are asked for through one client, customers first.
        EXPECT_EQ(fake.requestLines(), (std::vector<std::string>{R"({"id":1,"method":"customers.list"})",
                                                                 R"({"id":2,"method":"projects.list","params":{"customer_id":""}})"}));
    }
    // The customers still arrive in this round, but they are dropped once the projects fail, so
    // the dialog is not offered half of the data.
    scenario["projects.list"] = errorReply("projects down");
    FakeCoreScenario fake(scenario);
    Answer<CmdbSnapshot> answer;
    CmdbRepository().loadSnapshot(&caller, answer.handler());
    EXPECT_TRUE(answer.get().customers.isEmpty());
    EXPECT_TRUE(answer.get().projects.isEmpty());
    EXPECT_EQ(answer.get().message, QStringLiteral("无法连接 halvo-core，当前不展示客户/项目示例：projects down"));
}

// The context object bounds the life of an operation: deleting it must stop the running cores and
// keep the handler from being called.
TEST_F(RepositoryFakeTest, ACallerDeletedMidOperationEndsItsCoresAndHearsNothing) {
    HalvoJson scenario = inventory();
    for (const char* method : {"servers.list", "scan.snapshots", "scan.jobs", "services.list"})
        scenario[method]["delay_ms"] = 10000;
    FakeCoreScenario fake(scenario);
    // Held by pointer so that the test can choose the moment of deletion; the fixture's caller
    // would live until the test is over.
    auto doomed = std::make_unique<QObject>();
    // The handler captures this by reference, so it is declared in the test body and outlives the
    // wait below.
    bool answered = false;
    ServerRepository().loadServers(doomed.get(), [&answered](const LoadServersResult&) { answered = true; });
    // Waits until all four requests have arrived. Deleting the caller earlier would test an
    // operation that is still starting, not one waiting for its replies.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.requests().size() == 4; }, 10000));
    EXPECT_EQ(childProcessCount(), 4);
    doomed.reset();
    // Killed at once; the event loop collects its exit, leaving no zombie.
    EXPECT_TRUE(QTest::qWaitFor([] { return childProcessCount() == 0; }, 10000)) << "the cores end with their caller";
    // Checked after the wait, which processed events, so a call already queued when the caller was
    // deleted would have had its chance to run.
    EXPECT_FALSE(answered);
}
