// Scan records for the scan page's tests, filled as the core fills them.
#pragma once

#include <cstdint>
#include <optional>

#include "features/scan/scan_records.h"

// Only durationMs and the error text have defaults, so a job built without them has no duration
// and an empty error. The start and finish stamps stay one second apart whatever durationMs says:
// a job given 250 still finishes at 08:00:01.
inline ScanJobView job(const char* id, const char* serverId, const char* serverName, const char* type,
                       const char* status, std::optional<std::int64_t> durationMs = std::nullopt, const char* error = "") {
    ScanJobView j;
    j.id = QString::fromUtf8(id);
    j.serverId = QString::fromUtf8(serverId);
    j.serverName = QString::fromUtf8(serverName);
    j.scanType = QString::fromUtf8(type);
    j.status = QString::fromUtf8(status);
    j.startedAt = QStringLiteral("2026-12-17T08:00:00Z");
    j.finishedAt = QStringLiteral("2026-12-17T08:00:01Z");
    j.durationMs = durationMs;
    j.errorMessage = QString::fromUtf8(error);
    return j;
}

// An empty cpu stands for a reading without a CPU value. The memory figures are fixed at 333 of
// 1000, a share of 33.3 percent that does not come out whole.
inline MetricSnapshotView metric(const char* id, const char* serverId, const char* serverName,
                                 std::optional<double> cpu) {
    MetricSnapshotView m;
    m.id = QString::fromUtf8(id);
    m.serverId = QString::fromUtf8(serverId);
    m.serverName = QString::fromUtf8(serverName);
    m.cpuUsage = cpu;
    m.memoryTotal = 1000;
    m.memoryUsed = 333;
    m.collectedAt = QStringLiteral("2026-12-17T08:00:01Z");
    return m;
}

// Fields other than id and name keep whatever ServerView gives them by default.
inline ServerView server(const char* id, const char* name) {
    ServerView s;
    s.id = QString::fromUtf8(id);
    s.name = QString::fromUtf8(name);
    return s;
}
