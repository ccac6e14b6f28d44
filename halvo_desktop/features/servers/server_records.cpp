/*
 * Turns stored server, service, metric and scan records into display-ready views, and the form
 * drafts into create and update requests. ServerView::fromDto is the centre: it copies the record,
 * fills gaps with default labels, works out percentages from the latest metric, then derives the
 * status from those percentages and the latest scan job. The metric and the job may each be null,
 * and the helpers then fall back to placeholder text. Nothing here keeps state between calls, so a
 * view reflects only the records passed in.
 */
#include "features/servers/server_records.h"

#include <algorithm>
#include <cmath>

#include <QDateTime>

#include "client/text/capacity_format.h"

namespace {

QString orDefault(const QString& text, const QString& fallback) { return text.isEmpty() ? fallback : text; }

// Fixed thresholds on the rounded percentages; the core's alert settings do
// not apply to the app's own status.
ServerStatus deriveStatus(int cpu, int memory, int disk, const ScanJobDto* job, bool monitorEnabled) {
    // The order of these checks decides the result: switched-off monitoring and a failed scan win
    // over any usage figure, so a server at 95% disk with a failed scan is offline, not critical.
    if (!monitorEnabled)
        return ServerStatus::offline;
    if (job && job->status == QLatin1String("failed"))
        return ServerStatus::offline;
    // The busiest resource alone decides: cpu 40, memory 76 and disk 10 give 76, which is a
    // warning.
    const int highest = std::max({cpu, memory, disk});
    if (highest >= 90)
        return ServerStatus::critical;
    // A server without a scan job can't be healthy, even at 0%, but 90 or more has already made it
    // critical above.
    if (highest >= 75 || !job)
        return ServerStatus::warning;
    return ServerStatus::healthy;
}

QString connectionResultOf(const ScanJobDto* job) {
    if (!job)
        return QStringLiteral("未扫描");
    const QString& status = job->status;
    // Both spellings count as success. A status not handled here, such as one for a running job,
    // is shown as it came.
    if (status == QLatin1String("success") || status == QLatin1String("succeeded"))
        return QStringLiteral("连接成功");
    if (status == QLatin1String("failed"))
        return job->errorMessage.isEmpty() ? QStringLiteral("连接失败")
                                           : QStringLiteral("连接失败：") + job->errorMessage;
    return status.isEmpty() ? QStringLiteral("未知") : status;
}

QString lastScanLabelOf(const MetricSnapshotDto* snapshot, const ScanJobDto* job) {
    // The first non-empty time wins: metric collection, then job finish, then job start. An
    // unfinished job thus still shows when it began.
    for (const QString* text : {snapshot ? &snapshot->collectedAt : nullptr, job ? &job->finishedAt : nullptr,
                                job ? &job->startedAt : nullptr}) {
        if (text && !text->isEmpty())
            return ServerView::formatTimestamp(*text);
    }
    return QStringLiteral("未扫描");
}

QStringList serverLogs(const MetricSnapshotDto* snapshot, const ScanJobDto* job) {
    QStringList logs;
    if (job)
        logs << QStringLiteral("最近扫描 ") + job->scanType + QStringLiteral("：") + job->status;
    if (snapshot) {
        // A missing CPU value is logged as "-%", while fromDto turns it into 0 for the status.
        const QString cpu = snapshot->cpuUsage ? QString::number(*snapshot->cpuUsage, 'f', 1) : QStringLiteral("-");
        logs << QStringLiteral("指标缓存：CPU ") + cpu + QStringLiteral("%");
        if (!snapshot->loadAverage.isEmpty())
            logs << QStringLiteral("负载：") + snapshot->loadAverage;
    }
    if (logs.isEmpty())
        logs << QStringLiteral("等待扫描数据");
    return logs;
}

// Rounding comes before the limits and the status thresholds, so 89.5 becomes 90 and counts as
// critical, while 89.4 stays a warning.
int clampPercent(double value) { return static_cast<int>(std::clamp(std::round(value), 0.0, 100.0)); }

}  // namespace

ServiceView ServiceView::fromDto(const ServiceDto& dto) {
    ServiceView view;
    // Copies the whole inherited record in one step. It comes first so that the defaults set
    // afterwards are not overwritten.
    static_cast<ServiceDto&>(view) = dto;
    view.type = orDefault(dto.type, QStringLiteral("custom"));
    view.portText = dto.port == 0 ? QStringLiteral("-") : QString::number(dto.port);
    return view;
}

int ServerView::percent(std::optional<std::int64_t> used, std::optional<std::int64_t> total) {
    // Unknown figures and a total of zero or less give 0, which also avoids dividing by zero. The
    // caller can't tell this from real zero usage.
    if (!used || !total || *total <= 0)
        return 0;
    // Dividing as doubles keeps the fraction: 3 of 4 gives 75, and used above total is capped at
    // 100.
    return clampPercent(static_cast<double>(*used) / static_cast<double>(*total) * 100.0);
}

QString ServerView::formatTimestamp(const QString& text) {
    const QDateTime time = QDateTime::fromString(text, Qt::ISODate);
    // Text that isn't an ISO date is returned unchanged, so the label still shows something.
    if (!time.isValid())
        return text;
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

ServerView ServerView::fromDto(const ServerDto& record, const MetricSnapshotDto* latestMetric,
                               const ScanJobDto* latestScanJob, const QList<ServiceDto>& services) {
    ServerView view;
    static_cast<ServerDto&>(view) = record;
    view.customerName = orDefault(record.customerName, QStringLiteral("未分配客户"));
    view.projectName = orDefault(record.projectName, QStringLiteral("未分配项目"));
    view.environment = orDefault(record.environment, QStringLiteral("dev"));

    if (latestMetric) {
        view.uptime = latestMetric->uptime;
        view.loadAverage = latestMetric->loadAverage;
        view.memoryCapacity = capacitySummary(latestMetric->memoryUsed, latestMetric->memoryTotal);
        view.diskCapacity = capacitySummary(latestMetric->diskUsed, latestMetric->diskTotal);
        view.cpuPercent = latestMetric->cpuUsage ? clampPercent(*latestMetric->cpuUsage) : 0;
        view.memoryPercent = percent(latestMetric->memoryUsed, latestMetric->memoryTotal);
        view.diskPercent = percent(latestMetric->diskUsed, latestMetric->diskTotal);
    }
    view.uptimeLabel = view.uptime.isEmpty() ? QStringLiteral("待扫描") : QStringLiteral("运行 ") + view.uptime;
    view.connectionResult = connectionResultOf(latestScanJob);
    // Must follow the record copy and the percentages, since it reads monitorEnabled and all three
    // values from the view.
    view.status = deriveStatus(view.cpuPercent, view.memoryPercent, view.diskPercent, latestScanJob,
                               view.monitorEnabled);
    view.lastScanLabel = lastScanLabelOf(latestMetric, latestScanJob);
    view.services.reserve(services.size());
    for (const ServiceDto& service : services)
        view.services.push_back(ServiceView::fromDto(service));
    view.logs = serverLogs(latestMetric, latestScanJob);
    return view;
}

CreateServerRequest CreateServerDraft::toRequest() const {
    CreateServerRequest request;
    request.name = name;
    request.host = host;
    request.port = port;
    request.username = username;
    request.authType = authType;
    request.secret = secret;
    request.customerId = customerId;
    request.projectId = projectId;
    request.environment = environment;
    request.tags = tags;
    request.note = note;
    request.monitorEnabled = monitorEnabled;
    return request;
}

// Takes only the id from the server; the other shared fields come from the draft, so edits replace
// the old values. clearAuth is not set here and keeps its initial value until the caller changes
// it.
UpdateServerDraft UpdateServerDraft::fromServer(const ServerView& server, const CreateServerDraft& draft) {
    UpdateServerDraft update;
    static_cast<CreateServerDraft&>(update) = draft;
    update.id = server.id;
    return update;
}

UpdateServerRequest UpdateServerDraft::toRequest() const {
    UpdateServerRequest request;
    request.id = id;
    request.name = name;
    request.host = host;
    request.port = port;
    request.username = username;
    request.authType = authType;
    request.secret = secret;
    request.clearAuth = clearAuth;
    request.customerId = customerId;
    request.projectId = projectId;
    request.environment = environment;
    request.tags = tags;
    request.note = note;
    request.monitorEnabled = monitorEnabled;
    return request;
}

// Warning and critical servers count as online; only those with monitoring off or a failed last
// scan are left out.
int LoadServersResult::onlineCount() const {
    return static_cast<int>(std::count_if(servers.begin(), servers.end(),
                                          [](const ServerView& s) { return s.status != ServerStatus::offline; }));
}
