// The scan page's state without widgets: filters and counts over a snapshot
// and a recorded scan, the manual choice across reloads, and where failures
// go.
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "features/scan/scan_page_state.h"
#include "features/scan/tests/scan_test_records.h"

namespace {

// The counts in the tests rest on this data: three jobs of which one failed, two metrics, and a
// third server without a name, job or metric.
ScanSnapshot history() {
    ScanSnapshot snapshot;
    snapshot.servers = {server("s1", "web-01"), server("s2", "db-02"), server("s3", "")};
    snapshot.scanJobs = {job("j1", "s1", "web-01", "scheduled", "success"), job("j2", "s2", "db-02", "manual", "failed"),
                         job("j3", "s1", "web-01", "manual", "success")};
    snapshot.metrics = {metric("m1", "s1", "web-01", 12.5), metric("m2", "s2", "db-02", 76.25)};
    return snapshot;
}

// The state gives row numbers into jobs(), not the jobs themselves; ids make the expected lists
// readable and show the order as well.
QStringList shownJobs(const ScanPageState& state) {
    QStringList ids;
    for (int row : state.shownJobRows())
        ids << state.jobs()[row].id;
    return ids;
}

QStringList shownMetrics(const ScanPageState& state) {
    QStringList ids;
    for (int row : state.shownMetricRows())
        ids << state.metrics()[row].id;
    return ids;
}

// The call succeeds while the job inside it has failed. That is how the core's answer looks when a
// scan ran and went wrong, as opposed to a failed HalvoResult.
HalvoResult<ScanRecordResultView> recorded(const char* id, const char* serverId, const char* name, const char* type) {
    ScanResultDto dto;
    dto.job = job(id, serverId, name, type, "failed");
    dto.snapshot = metric("m-new", serverId, name, 3);
    return HalvoResult<ScanRecordResultView>::success(ScanRecordResultView::fromDto(dto));
}

}  // namespace

TEST(ScanPageState, FiltersNarrowBothListsAndTheCounts) {
    ScanPageState state;
    EXPECT_TRUE(state.loading());
    EXPECT_EQ(state.headerText(), QStringLiteral("正在加载扫描缓存..."));
    // Created before the first snapshot, so that its one signal is counted and any further one
    // would show at the end of the test.
    QSignalSpy items(&state, &ScanPageState::itemsChanged);
    state.applySnapshot(history());
    EXPECT_FALSE(state.loading());
    EXPECT_EQ(items.count(), 1);
    EXPECT_EQ(state.headerText(), QStringLiteral("3 次扫描 · 失败 1 · 2 条指标快照"));
    // Three jobs and two metrics together.
    EXPECT_EQ(state.historyCount(), 5);
    // The options come sorted, not in the order of the snapshot, and the server without a name is
    // offered by its id.
    EXPECT_EQ(state.serverOptions(), (QStringList{"db-02", "s3", "web-01"}));
    EXPECT_EQ(state.typeOptions(), (QStringList{"manual", "scheduled"}));

    struct Case {
        const char* name;
        ScanFilters filters;
        QStringList jobs;
        QStringList metrics;
    };
    // The filters are given in the order search, server, type, status. The search ignores case and
    // outer blanks, as " DB-02 " finds j2 and m2. Type and status apply to jobs alone, so the
    // third case narrows the jobs to j3 and keeps both metrics.
    const Case cases[] = {
        {"none", {}, {"j1", "j2", "j3"}, {"m1", "m2"}},
        {"server: both lists", {"", "web-01"}, {"j1", "j3"}, {"m1"}},
        {"type and status leave the snapshots", {"", "", "manual", "success"}, {"j3"}, {"m1", "m2"}},
        {"search over both", {" DB-02 "}, {"j2"}, {"m2"}},
        {"nothing matches", {"", "s3"}, {}, {}},
    };
    for (const Case& c : cases) {
        state.clearFilters();
        state.setSearch(c.filters.search);
        state.setServerFilter(c.filters.server);
        state.setTypeFilter(c.filters.type);
        state.setStatusFilter(c.filters.status);
        EXPECT_EQ(shownJobs(state), c.jobs) << c.name;
        EXPECT_EQ(shownMetrics(state), c.metrics) << c.name;
        EXPECT_EQ(state.filteredScanJobs().size(), c.jobs.size()) << c.name;
    }
    // Still under the filters of the last case, server "s3", which matches nothing. A case added
    // after it would change these numbers.
    EXPECT_EQ(state.headerText(), QStringLiteral("0 / 3 次扫描 · 0 / 2 条指标"));
    // A chosen value stays offered though nothing carries it.
    state.setTypeFilter(QStringLiteral("deep"));
    EXPECT_EQ(state.typeOptions(), (QStringList{"deep", "manual", "scheduled"}));
    state.clearFilters();
    EXPECT_FALSE(state.filters().active());
    EXPECT_EQ(shownJobs(state).size(), 3);
    EXPECT_EQ(items.count(), 1) << "filtering does not rebuild the lists";
}

TEST(ScanPageState, AReloadKeepsAListedManualChoice) {
    ScanPageState state;
    state.applySnapshot(history());
    // With no choice and no preset the first server is taken.
    EXPECT_EQ(state.manualServerId(), QStringLiteral("s1"));
    state.setManualServerId(QStringLiteral("s2"));
    state.applySnapshot(history());
    EXPECT_EQ(state.manualServerId(), QStringLiteral("s2"));
    EXPECT_EQ(state.selectedManualScanServer()->name, QStringLiteral("db-02"));

    // The choice gone: the preset, else the first server.
    ScanSnapshot without = history();
    // Removes s2, the server chosen below, and leaves s1 and s3.
    without.servers.removeAt(1);
    state.setPresetServerId(QStringLiteral("s3"));
    // Comes after the preset because setting a preset also changes the choice, as the "gone" step
    // below shows. In the other order the reload would start from s3 and prove nothing about a
    // lost choice.
    state.setManualServerId(QStringLiteral("s2"));
    state.applySnapshot(without);
    EXPECT_EQ(state.manualServerId(), QStringLiteral("s3"));
    // A preset is taken as the choice at once, listed or not; only the next reload checks it
    // against the servers.
    state.setPresetServerId(QStringLiteral("gone"));
    EXPECT_EQ(state.manualServerId(), QStringLiteral("gone"));
    EXPECT_EQ(state.selectedManualScanServer()->id, QStringLiteral("s1")) << "an unlisted choice scans the first";
    // Now neither the choice nor the preset is listed, so the reload falls through to the first
    // server.
    state.applySnapshot(without);
    EXPECT_EQ(state.manualServerId(), QStringLiteral("s1"));

    // Without servers there is nothing to choose or scan.
    state.applySnapshot(ScanSnapshot{});
    EXPECT_FALSE(state.manualServerId());
    // Stops at the missing server before recording begins, so the outcome can be checked right
    // after the call.
    state.recordManualScan();
    EXPECT_FALSE(state.recording());
    EXPECT_EQ(state.message(), QStringLiteral("请选择要扫描的服务器。"));
}

TEST(ScanPageState, TheNoticeSaysWhetherTheScanFailed) {
    struct Case {
        const char* status;
        const char* error;
        QString notice;
    };
    // The second case has no reason, so the sentence ends without a colon. The third has two lines
    // and a trailing newline, and only its last line with text is announced.
    const Case cases[] = {
        {"success", "", QStringLiteral("已记录 web-01 的 manual 扫描任务。")},
        {"failed", "", QStringLiteral("web-01 的 manual 扫描失败。")},
        {"failed", "ssh: dial\nconnection refused\n", QStringLiteral("web-01 的 manual 扫描失败：connection refused")},
    };
    for (const Case& c : cases) {
        ScanResultDto dto;
        dto.job = job("j", "s1", "web-01", "manual", c.status, std::nullopt, c.error);
        const ScanRecordResultView view = ScanRecordResultView::fromDto(dto);
        EXPECT_EQ(view.failed(), QLatin1String(c.status) == QLatin1String("failed")) << c.status;
        EXPECT_EQ(view.notice(), c.notice) << c.status;
        // The record's own message stays what the core recorded.
        EXPECT_EQ(view.message, QStringLiteral("已记录 web-01 的 manual 扫描任务。")) << c.status;
    }
}

TEST(ScanPageState, ARecordedScanLeadsTheListsAndTurnsTheFilters) {
    ScanPageState state;
    state.applySnapshot(history());
    // Both filters would hide the record that follows: "web" does not match db-02, and its status
    // is "failed". The checks below show that they are cleared, while server and type turn to the
    // new record's values.
    state.setSearch(QStringLiteral("web"));
    state.setStatusFilter(QStringLiteral("success"));
    QSignalSpy notices(&state, &ScanPageState::scanRecorded);
    QSignalSpy finished(&state, &ScanPageState::scanFinished);

    state.applyScanResult(recorded("new-1", "s2", "db-02", "deep"));
    EXPECT_EQ(finished.count(), 1);
    ASSERT_EQ(notices.count(), 1);
    EXPECT_EQ(notices[0][0].toString(), QStringLiteral("db-02 的 deep 扫描失败。")) << "a failed job is no success";
    EXPECT_EQ(state.filters().search, QString());
    EXPECT_EQ(state.filters().server, QStringLiteral("db-02"));
    EXPECT_EQ(state.filters().type, QStringLiteral("deep"));
    EXPECT_EQ(state.filters().status, QString());
    EXPECT_EQ(state.jobs().first().id, QStringLiteral("new-1"));
    EXPECT_EQ(shownJobs(state), (QStringList{"new-1"}));
    // Metrics follow the server filter but not the type, so the older m2 stays listed behind the
    // new one.
    EXPECT_EQ(shownMetrics(state), (QStringList{"m-new", "m2"}));
    // One recorded scan adds a job and a metric to the totals, 3 to 4 and 2 to 3. Only new-1 is
    // both on db-02 and of type "deep".
    EXPECT_EQ(state.headerText(), QStringLiteral("1 / 4 次扫描 · 2 / 3 条指标"));
    // Listed, but the failure count is the history's.
    EXPECT_EQ(state.failedCount(), 1);
    // Still the 3 jobs and 2 metrics of the snapshot, although 4 and 3 are now listed.
    EXPECT_EQ(state.historyCount(), 5);

    // A failed scan leaves everything but the banner.
    state.applyScanResult(HalvoResult<ScanRecordResultView>::failure(std::make_exception_ptr(
        HalvoRpcException(QStringLiteral("busy"), QStringLiteral("database is locked"), QStringLiteral("rpc-x")))));
    // scanFinished counts both outcomes, scanRecorded only the call that brought a record.
    EXPECT_EQ(finished.count(), 2);
    EXPECT_EQ(notices.count(), 1);
    EXPECT_EQ(state.lastResult()->job.id, QStringLiteral("new-1"));
    EXPECT_EQ(state.message(), state.error());
    // The banner shows a sentence for the user, not the exception's own "database is locked".
    EXPECT_EQ(state.error(), QStringLiteral("本地数据库正忙，请稍后重试。"));

    // The snapshot's own message wins the banner.
    ScanSnapshot failing = history();
    failing.message = QStringLiteral("无法连接 halvo-core");
    state.applySnapshot(failing);
    EXPECT_EQ(state.message(), QStringLiteral("无法连接 halvo-core"));
}
