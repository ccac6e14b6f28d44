// The server and scan view models built from records, without any core.
#include <cmath>
#include <limits>

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

#include "client/text/capacity_format.h"
#include "features/scan/scan_records.h"
#include "features/servers/server_records.h"

namespace {

// Checks how server and scan records are turned into display values: status, rounded percentages,
// labels, capacity texts, request JSON and summary counts. The helpers in the unnamed namespace
// build filled-in server, metric and job records, and most tests change one or two fields and pass
// the result through a static fromDto or percent function. Records go in as plain values or
// pointers to locals, so no server, database or network takes part. The tests share no mutable
// state and can run in any order. Time labels are compared with values computed in the machine's
// own time zone, so the expectations hold wherever the tests run.
constexpr std::int64_t kGiB = 1024LL * 1024 * 1024;

ServerDto server(bool monitor = true) {
    ServerDto dto;
    dto.id = QStringLiteral("s1");
    dto.name = QStringLiteral("web-01");
    dto.host = QStringLiteral("10.0.0.1");
    dto.customerName = QStringLiteral("Acme");
    dto.projectName = QStringLiteral("Shop");
    dto.environment = QStringLiteral("prod");
    dto.monitorEnabled = monitor;
    return dto;
}

// Only CPU and memory vary between callers. Disk is fixed at 1 of 10 GiB, so tests can expect 10%
// and "1.0 GB / 10 GB" whatever else they pass. The memory defaults of 10 out of 100 give 10%, too
// low to affect the status. A nullopt cpu stands for a snapshot without a CPU reading.
MetricSnapshotDto snapshot(std::optional<double> cpu, std::int64_t memUsed = 10, std::int64_t memTotal = 100) {
    MetricSnapshotDto dto;
    dto.serverId = QStringLiteral("s1");
    dto.cpuUsage = cpu;
    dto.memoryUsed = memUsed;
    dto.memoryTotal = memTotal;
    dto.diskUsed = 1 * kGiB;
    dto.diskTotal = 10 * kGiB;
    dto.uptime = QStringLiteral("3 days");
    dto.loadAverage = QStringLiteral("0.10 0.20 0.30");
    dto.collectedAt = QStringLiteral("2026-03-04T05:06:07Z");
    return dto;
}

// The start is 05:00 and the finish 05:01, both different from the 05:06 collection time in
// snapshot(), so a label shows which of the three times it was taken from.
ScanJobDto job(const QString& status, const QString& error = {}) {
    ScanJobDto dto;
    dto.serverId = QStringLiteral("s1");
    dto.scanType = QStringLiteral("manual");
    dto.status = status;
    dto.errorMessage = error;
    dto.startedAt = QStringLiteral("2026-03-04T05:00:00Z");
    dto.finishedAt = QStringLiteral("2026-03-04T05:01:00Z");
    return dto;
}

// Converts to local time before formatting, because the view shows local time. A fixed expected
// string would pass only in one time zone. Seconds are cut off, not rounded: 05:06:07 ends in
// "06".
QString localMinute(const char* iso) {
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toLocalTime().toString("yyyy-MM-dd HH:mm");
}

}  // namespace

// Status is decided on the rounded percentage, not the raw one: 74.4 becomes 74 and stays healthy,
// while 74.5 becomes 75 and gives warning. From 90 it is critical, and either CPU or memory alone
// can raise it. Disabled monitoring or a job status of exactly "failed" gives offline whatever the
// usage, and a missing job gives warning even at low usage.
TEST(ServerViewFromDto, StatusFollowsMonitoringJobAndRoundedUsage) {
    struct Case {
        const char* name;
        bool monitor;
        std::optional<double> cpu;
        std::int64_t memUsed;
        std::int64_t memTotal;
        std::optional<QString> jobStatus;
        ServerStatus status;
        int cpuPercent;
        int memoryPercent;
    };
    const Case cases[] = {
        {"monitoring off wins over high usage", false, 99, 10, 100, QStringLiteral("success"), ServerStatus::offline, 99, 10},
        {"failed job with low usage", true, 5, 10, 100, QStringLiteral("failed"), ServerStatus::offline, 5, 10},
        {"74 everywhere, successful job", true, 74, 74, 100, QStringLiteral("success"), ServerStatus::healthy, 74, 74},
        {"74.4 rounds down", true, 74.4, 10, 100, QStringLiteral("success"), ServerStatus::healthy, 74, 10},
        {"74.5 rounds up to 75", true, 74.5, 10, 100, QStringLiteral("success"), ServerStatus::warning, 75, 10},
        {"exactly 75", true, 75, 10, 100, QStringLiteral("success"), ServerStatus::warning, 75, 10},
        {"89.5 rounds up to 90", true, 89.5, 10, 100, QStringLiteral("success"), ServerStatus::critical, 90, 10},
        {"memory 895/1000 is 89.5 → 90", true, 1, 895, 1000, QStringLiteral("success"), ServerStatus::critical, 1, 90},
        {"cpu above 100 shows 100", true, 180, 10, 100, QStringLiteral("success"), ServerStatus::critical, 100, 10},
        {"memory used above total shows 100", true, 1, 300, 100, QStringLiteral("success"), ServerStatus::critical, 1, 100},
        {"total 0 gives 0", true, 1, 50, 0, QStringLiteral("success"), ServerStatus::healthy, 1, 0},
        {"no job gives warning", true, 1, 10, 100, std::nullopt, ServerStatus::warning, 1, 10},
        {"FAILED in upper case is not failed", true, 1, 10, 100, QStringLiteral("FAILED"), ServerStatus::healthy, 1, 10},
        {"no cpu value gives 0", true, std::nullopt, 10, 100, QStringLiteral("success"), ServerStatus::healthy, 0, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MetricSnapshotDto metric = snapshot(c.cpu, c.memUsed, c.memTotal);
        // The optional owns the job for the whole loop pass, so the pointer handed to fromDto
        // stays valid. With no job status in the row it is empty and a null pointer is passed
        // instead.
        const std::optional<ScanJobDto> latest = c.jobStatus ? std::optional(job(*c.jobStatus)) : std::nullopt;
        const ServerView view = ServerView::fromDto(server(c.monitor), &metric, latest ? &*latest : nullptr);
        EXPECT_EQ(view.status, c.status);
        EXPECT_EQ(view.cpuPercent, c.cpuPercent);
        EXPECT_EQ(view.memoryPercent, c.memoryPercent);
        // The disk figures are the same in each row, so this also shows that CPU and memory input
        // does not leak into the disk percentage.
        EXPECT_EQ(view.diskPercent, 10);
    }
}

TEST(ServerViewFromDto, LabelsWithAndWithoutScanData) {
    const ServerDto bare = [] {
        ServerDto dto;
        dto.id = QStringLiteral("s2");
        dto.name = QStringLiteral("db");
        dto.monitorEnabled = true;
        return dto;
    }();
    // Metrics, job and services are left to their default arguments, which is how a server that
    // has never been scanned reaches the view. Names and scan labels get placeholder texts, while
    // the customer id and the memory capacity stay empty strings.
    const ServerView empty = ServerView::fromDto(bare);
    EXPECT_EQ(empty.customerName, QStringLiteral("未分配客户"));
    EXPECT_EQ(empty.projectName, QStringLiteral("未分配项目"));
    EXPECT_EQ(empty.environment, QStringLiteral("dev"));
    EXPECT_EQ(empty.customerId, QString());
    EXPECT_EQ(empty.uptimeLabel, QStringLiteral("待扫描"));
    EXPECT_EQ(empty.lastScanLabel, QStringLiteral("未扫描"));
    EXPECT_EQ(empty.connectionResult, QStringLiteral("未扫描"));
    EXPECT_EQ(empty.logs, QStringList{QStringLiteral("等待扫描数据")});
    EXPECT_EQ(empty.memoryCapacity, QString());
    EXPECT_EQ(empty.status, ServerStatus::warning);
    // Without a job the status would be warning, as for the bare server above. Disabled monitoring
    // is enough to make it offline even when there is no scan data at all.
    EXPECT_EQ(ServerView::fromDto(server(false)).status, ServerStatus::offline);

    const MetricSnapshotDto metric = snapshot(12.25, 512 * 1024 * 1024, 2 * kGiB);
    const ScanJobDto latest = job(QStringLiteral("success"));
    const ServerView full = ServerView::fromDto(server(), &metric, &latest);
    EXPECT_EQ(full.customerName, QStringLiteral("Acme"));
    EXPECT_EQ(full.uptimeLabel, QStringLiteral("运行 3 days"));
    EXPECT_EQ(full.uptime, QStringLiteral("3 days"));
    EXPECT_EQ(full.loadAverage, QStringLiteral("0.10 0.20 0.30"));
    // A number below 10 keeps one decimal and a larger one has none, hence "512 MB" beside "2.0
    // GB".
    EXPECT_EQ(full.memoryCapacity, QStringLiteral("512 MB / 2.0 GB"));
    EXPECT_EQ(full.diskCapacity, QStringLiteral("1.0 GB / 10 GB"));
    EXPECT_EQ(full.connectionResult, QStringLiteral("连接成功"));
    // The collection time of the snapshot wins over the job's finish time: the label shows 05:06
    // in UTC terms, not 05:01.
    EXPECT_EQ(full.lastScanLabel, localMinute("2026-03-04T05:06:07Z"));
    // One decimal the Qt way: 12.25 is written "12.3" (printf gives "12.2").
    EXPECT_EQ(full.logs, (QStringList{QStringLiteral("最近扫描 manual：success"), QStringLiteral("指标缓存：CPU 12.3%"),
                                      QStringLiteral("负载：0.10 0.20 0.30")}));

    // Metrics but no job: last scan from the snapshot, nothing on the connection.
    const ServerView metricsOnly = ServerView::fromDto(server(), &metric);
    EXPECT_EQ(metricsOnly.connectionResult, QStringLiteral("未扫描"));
    EXPECT_EQ(metricsOnly.status, ServerStatus::warning);
    EXPECT_EQ(metricsOnly.lastScanLabel, localMinute("2026-03-04T05:06:07Z"));

    // A job alone: finish time first, then start time; no cpu value is "-".
    ScanJobDto unfinished = job(QStringLiteral("running"));
    // With the finish time gone, and the collection time cleared below as well, the start time of
    // 05:00 is the only one left for the last scan label.
    unfinished.finishedAt.clear();
    MetricSnapshotDto noCpu = snapshot(std::nullopt);
    // An empty load average drops its log line altogether, so two entries are expected below
    // instead of three.
    noCpu.loadAverage.clear();
    noCpu.collectedAt.clear();
    const ServerView running = ServerView::fromDto(server(), &noCpu, &unfinished);
    EXPECT_EQ(running.lastScanLabel, localMinute("2026-03-04T05:00:00Z"));
    // A status other than the known success and failure words is shown as it stands.
    EXPECT_EQ(running.connectionResult, QStringLiteral("running"));
    EXPECT_EQ(running.logs, (QStringList{QStringLiteral("最近扫描 manual：running"), QStringLiteral("指标缓存：CPU -%")}));
}

// Status words are matched with their exact case, so "Success" is passed through untranslated, and
// an empty status gets its own text. The error text is appended after a colon only when there is
// one. In the time checks, 05:06 at +08:00 is 21:06 UTC on the previous day, so the offset has to
// be applied before converting to local time.
TEST(ServerViewFromDto, ConnectionResultsAndTimes) {
    const struct {
        QString status;
        QString error;
        QString expected;
    } cases[] = {
        {"success", "", "连接成功"},
        {"succeeded", "", "连接成功"},
        {"failed", "auth refused", "连接失败：auth refused"},
        {"failed", "", "连接失败"},
        {"Success", "", "Success"},
        {"", "", "未知"},
    };
    for (const auto& c : cases) {
        const ScanJobDto latest = job(c.status, c.error);
        EXPECT_EQ(ServerView::fromDto(server(), nullptr, &latest).connectionResult, c.expected) << c.status.toStdString();
    }

    // Offsets and fractions parse; a text that does not is shown unchanged.
    EXPECT_EQ(ServerView::formatTimestamp("2026-03-04T05:06:07+08:00"), localMinute("2026-03-03T21:06:07Z"));
    EXPECT_EQ(ServerView::formatTimestamp("2026-03-04T05:06:07.250Z"), localMinute("2026-03-04T05:06:07Z"));
    EXPECT_EQ(ServerView::formatTimestamp("yesterday"), QStringLiteral("yesterday"));
    // Unparseable collection text is still used as the last scan label; it neither falls back to
    // the "not scanned" text nor leaves the label empty.
    MetricSnapshotDto odd = snapshot(1);
    odd.collectedAt = QStringLiteral("not a time");
    EXPECT_EQ(ServerView::fromDto(server(), &odd).lastScanLabel, QStringLiteral("not a time"));
}

TEST(ServerViewFromDto, ServicesKeepTheirOrderWithDefaults) {
    ServiceDto nginx;
    nginx.serverId = QStringLiteral("s1");
    nginx.name = QStringLiteral("nginx");
    nginx.type = QStringLiteral("web");
    nginx.port = 443;
    nginx.deployPath = QStringLiteral("/etc/nginx");
    nginx.restartCommand = QStringLiteral("systemctl restart nginx");
    ServiceDto worker;
    worker.serverId = QStringLiteral("s1");
    worker.name = QStringLiteral("worker");
    // Services are the fourth argument, so the metric and job pointers are passed as null to reach
    // it.
    const ServerView view = ServerView::fromDto(server(), nullptr, nullptr, {nginx, worker});
    // This has to be an ASSERT: the lines below index the list, and going on with a shorter one
    // would read past its end.
    ASSERT_EQ(view.services.size(), 2);
    EXPECT_EQ(view.services[0].name, QStringLiteral("nginx"));
    EXPECT_EQ(view.services[0].type, QStringLiteral("web"));
    EXPECT_EQ(view.services[0].portText, QStringLiteral("443"));
    EXPECT_EQ(view.services[0].deployPath, QStringLiteral("/etc/nginx"));
    EXPECT_EQ(view.services[0].restartCommand, QStringLiteral("systemctl restart nginx"));
    // The worker sets neither type nor port. The type falls back to "custom" and the port to "-",
    // so the view has text to show for both.
    EXPECT_EQ(view.services[1].type, QStringLiteral("custom"));
    EXPECT_EQ(view.services[1].portText, QStringLiteral("-"));
}

TEST(CapacityFormat, BytesInUnitsOf1024) {
    // 1024 to the sixth is 2^60, which a double holds exactly, and three times that still fits in
    // a signed 64-bit integer. PB is the largest unit, so these values go on counting as 1024 PB
    // and 3072 PB.
    const double exa = std::pow(1024.0, 6);
    const struct {
        std::int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {10239, "10.0 KB"},  // just under 10 KB keeps its decimal
        {10240, "10 KB"},
        {kGiB * 11 / 2, "5.5 GB"},
        {static_cast<std::int64_t>(exa), "1024 PB"},
        {static_cast<std::int64_t>(3 * exa), "3072 PB"},
    };
    // The choice between one decimal and none is made before rounding: 10239 bytes is 9.999 KB,
    // which is under 10 and so prints as "10.0 KB", while 10240 prints as "10 KB".
    for (const auto& c : cases)
        EXPECT_EQ(formatCapacity(c.bytes), QString::fromLatin1(c.text)) << c.bytes;

    EXPECT_EQ(capacitySummary(1536, 10240), QStringLiteral("1.5 KB / 10 KB"));
    // The summary is all or nothing: a missing side, or a total of zero or less, gives an empty
    // string rather than half a text.
    EXPECT_EQ(capacitySummary(std::nullopt, 10240), QString());
    EXPECT_EQ(capacitySummary(1, std::nullopt), QString());
    EXPECT_EQ(capacitySummary(1, 0), QString());
    EXPECT_EQ(capacitySummary(1, -5), QString());
}

TEST(CapacityFormat, TheTwoPercentRulesSideBySide) {
    using Opt = std::optional<std::int64_t>;
    // The server rule returns a plain int limited to 0 to 100 and uses 0 when no percentage can be
    // worked out. The scan rule returns an optional, so "unknown" stays distinct from 0%, and it
    // lets values outside that range through. Swapping one for the other would change what is
    // displayed for odd input.
    const struct {
        Opt used;
        Opt total;
        int server;
        std::optional<int> scan;
    } cases[] = {
        {50, 100, 50, 50},
        {1, 8, 13, 13},          // 12.5 rounds half away from zero
        {300, 100, 100, 300},    // the server view clamps, the scan view does not
        {-5, 100, 0, -5},
        {50, 0, 0, std::nullopt},
        {50, -100, 0, -50},      // only a zero total is "no percent" for scans
        {std::nullopt, 100, 0, std::nullopt},
        {50, std::nullopt, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        // The -1 from value_or appears only in the failure message, where it marks a missing
        // value; it takes no part in the calculation.
        EXPECT_EQ(ServerView::percent(c.used, c.total), c.server) << c.used.value_or(-1) << "/" << c.total.value_or(-1);
        EXPECT_EQ(MetricSnapshotView::percent(c.used, c.total), c.scan) << c.used.value_or(-1) << "/" << c.total.value_or(-1);
    }
}

TEST(ScanViews, RecordResultFailedCountAndGetters) {
    ScanResultDto reply;
    reply.job = job(QStringLiteral("success"));
    reply.job.id = QStringLiteral("j1");
    reply.job.serverName = QStringLiteral("web-01");
    reply.job.durationMs = 1200;
    const ScanRecordResultView recorded = ScanRecordResultView::fromDto(reply);
    EXPECT_EQ(recorded.message, QStringLiteral("已记录 web-01 的 manual 扫描任务。"));
    EXPECT_EQ(recorded.job.id, QStringLiteral("j1"));
    EXPECT_EQ(recorded.job.durationMs, 1200);
    EXPECT_FALSE(recorded.snapshot.has_value());

    // A missing server name is not replaced in the message, so two spaces are left where it would
    // stand.
    reply.job.serverName.clear();
    // A memory total of 0 gives no percentage and an empty summary, while the disk figures of the
    // same snapshot are still worked out.
    reply.snapshot = snapshot(3, 0, 0);
    const ScanRecordResultView anonymous = ScanRecordResultView::fromDto(reply);
    EXPECT_EQ(anonymous.message, QStringLiteral("已记录  的 manual 扫描任务。"));
    ASSERT_TRUE(anonymous.snapshot.has_value());
    EXPECT_EQ(anonymous.snapshot->memoryPercent(), std::nullopt);
    EXPECT_EQ(anonymous.snapshot->memorySummary(), QString());
    EXPECT_EQ(anonymous.snapshot->diskPercent(), 10);
    EXPECT_EQ(anonymous.snapshot->diskSummary(), QStringLiteral("1.0 GB / 10 GB"));

    ScanSnapshot scans;
    for (const char* status : {"failed", "FAILED", "blocked", "success", "failed"}) {
        ScanJobView view;
        view.status = QString::fromLatin1(status);
        scans.scanJobs.push_back(view);
    }
    // Only the exact word "failed" counts, so of the five jobs "FAILED" and "blocked" are left out
    // and 2 remain.
    EXPECT_EQ(scans.failedCount(), 2);
}

// The requests are compared as dumped text, so the order of the keys is checked along with their
// names and values. Adding, renaming or moving a field in toJson means changing the expected
// strings here.
TEST(ServerDrafts, RequestsCarryEveryKey) {
    CreateServerDraft draft;
    draft.name = QStringLiteral("web");
    draft.host = QStringLiteral("h");
    draft.port = 2222;
    draft.username = QStringLiteral("root");
    draft.environment = QStringLiteral("prod");
    draft.monitorEnabled = true;
    draft.authType = QStringLiteral("password");
    draft.secret = QStringLiteral("pw");
    // Set on purpose although the create request has no such key: the first expected text lacks
    // clear_auth, and the update request further down carries it as true.
    draft.clearAuth = true;
    draft.customerId = QStringLiteral("c");
    draft.projectId = QStringLiteral("p");
    draft.tags = {QStringLiteral("a")};
    draft.note = QStringLiteral("n");

    EXPECT_EQ(draft.toRequest().toJson().dump(),
              R"({"name":"web","host":"h","port":2222,"username":"root","auth_type":"password","secret":"pw",)"
              R"("customer_id":"c","project_id":"p","environment":"prod","tags":["a"],"note":"n","monitor_enabled":true})");
    // A default draft still writes its 12 keys, so unset fields are sent rather than omitted.
    EXPECT_EQ(CreateServerDraft{}.toRequest().toJson().size(), 12u);

    // The edited server supplies only the id. Its "old name" must not show up in the update, where
    // the draft's "web" is expected.
    ServerView edited;
    edited.id = QStringLiteral("s9");
    edited.name = QStringLiteral("old name");
    const UpdateServerDraft update = UpdateServerDraft::fromServer(edited, draft);
    EXPECT_EQ(update.toRequest().toJson().dump(),
              R"({"id":"s9","name":"web","host":"h","port":2222,"username":"root","auth_type":"password","secret":"pw",)"
              R"("clear_auth":true,"customer_id":"c","project_id":"p","environment":"prod","tags":["a"],"note":"n",)"
              R"("monitor_enabled":true})");
}

// Online means any status but offline, so warning and critical servers count too: one of each of
// the four statuses gives 3.
TEST(LoadServersResult, OnlineCountsEveryServerNotOffline) {
    LoadServersResult result;
    for (ServerStatus status : {ServerStatus::healthy, ServerStatus::offline, ServerStatus::warning, ServerStatus::critical}) {
        ServerView view;
        view.status = status;
        result.servers.push_back(view);
    }
    EXPECT_EQ(result.onlineCount(), 3);
}
