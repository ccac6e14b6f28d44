/*
 * Turns the core's scan records into what the scan page shows. The fromDto functions wrap a wire
 * record whole, and the views add readings on top: memory and disk use, the number of failed jobs,
 * the sentence announced after a scan. That sentence is built with the result, and notice()
 * replaces it when the job failed.
 */
#include "features/scan/scan_records.h"

#include <algorithm>
#include <cmath>

#include "client/text/capacity_format.h"

ScanJobView ScanJobView::fromDto(const ScanJobDto& dto) { return ScanJobView{dto}; }

MetricSnapshotView MetricSnapshotView::fromDto(const MetricSnapshotDto& dto) { return MetricSnapshotView{dto}; }

QString MetricSnapshotView::memorySummary() const { return capacitySummary(memoryUsed, memoryTotal); }

QString MetricSnapshotView::diskSummary() const { return capacitySummary(diskUsed, diskTotal); }

// 3 of 8 is 37.5 and gives 38; 3 of 2 gives 150. The zero check keeps the division from yielding
// infinity or NaN, which must not be cast to int.
std::optional<int> MetricSnapshotView::percent(std::optional<std::int64_t> used, std::optional<std::int64_t> total) {
    if (!used || !total || *total == 0)
        return std::nullopt;
    return static_cast<int>(std::round(static_cast<double>(*used) / static_cast<double>(*total) * 100.0));
}

int ScanSnapshot::failedCount() const {
    return static_cast<int>(std::count_if(scanJobs.begin(), scanJobs.end(),
                                          [](const ScanJobView& job) { return job.status == QLatin1String("failed"); }));
}

ScanRecordResultView ScanRecordResultView::fromDto(const ScanResultDto& dto) {
    ScanRecordResultView view;
    view.job = ScanJobView::fromDto(dto.job);
    if (dto.snapshot)
        view.snapshot = MetricSnapshotView::fromDto(*dto.snapshot);
    view.message = QStringLiteral("已记录 ") + dto.job.serverName + QStringLiteral(" 的 ") + dto.job.scanType +
                   QStringLiteral(" 扫描任务。");
    return view;
}

// The first trim removes a trailing newline, without which the last section would be empty:
// "a\nb\n" gives "b".
QString ScanRecordResultView::notice() const {
    if (!failed())
        return message;
    // The core records a failed job too: say it failed, with the last line of
    // its reason (the rest is on the job's card).
    const QString reason = job.errorMessage.trimmed().section(QLatin1Char('\n'), -1).trimmed();
    return job.serverName + QStringLiteral(" 的 ") + job.scanType +
           (reason.isEmpty() ? QStringLiteral(" 扫描失败。") : QStringLiteral(" 扫描失败：") + reason);
}
