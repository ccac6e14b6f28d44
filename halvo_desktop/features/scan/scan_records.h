// The app's views of scan jobs, metric snapshots and recorded scans.
#pragma once

#include <cstdint>
#include <optional>

#include <QList>
#include <QString>

#include "client/rpc/halvo_rpc_records_operations.h"
#include "features/servers/server_records.h"

// The wire record as it came; the page adds only its own readings.
struct ScanJobView : ScanJobDto {
    static ScanJobView fromDto(const ScanJobDto& dto);
    bool operator==(const ScanJobView&) const = default;
};

struct MetricSnapshotView : MetricSnapshotDto {
    static MetricSnapshotView fromDto(const MetricSnapshotDto& dto);

    std::optional<int> memoryPercent() const { return percent(memoryUsed, memoryTotal); }
    std::optional<int> diskPercent() const { return percent(diskUsed, diskTotal); }
    QString memorySummary() const;
    QString diskSummary() const;

    // Used over total in percent, rounded half away from zero and not
    // clamped; absent when either is absent or the total is 0.
    static std::optional<int> percent(std::optional<std::int64_t> used, std::optional<std::int64_t> total);

    bool operator==(const MetricSnapshotView&) const = default;
};

struct ScanSnapshot {
    QList<ServerView> servers;
    QList<ScanJobView> scanJobs;
    QList<MetricSnapshotView> metrics;
    std::optional<QString> message;

    int failedCount() const;
};

struct ScanRecordDraft {
    QString serverId;
    // The name, or the id when the name is empty: the caller decides.
    QString serverName;
    QString scanType;
};

struct ScanRecordResultView {
    ScanJobView job;
    std::optional<MetricSnapshotView> snapshot;
    QString message;

    bool failed() const { return job.status == QLatin1String("failed"); }
    // What the page announces: the message, or the failure and its reason.
    QString notice() const;
    static ScanRecordResultView fromDto(const ScanResultDto& dto);
};
