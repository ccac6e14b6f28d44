// scan.record: a scan with results the caller already has, or a live
// lightweight scan over SSH; then usage alerts against the thresholds in the
// settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/dispatcher.h"
#include "api/service.h"
#include "model/operations.h"
#include "store/db.h"

namespace halvo::api {

// The script a live scan runs on the server, by the account's login shell.
// It prints five lines: cpu, mem, disk, load and uptime.
std::string_view LightweightScanScript();
inline constexpr int kScanTimeoutSeconds = 20;

Result<model::ScanResult> RecordScan(Service& svc, const Context& ctx, const model::RecordScanInput& in);
// Stores a failed job that started at startedAt and ends now.
Result<model::ScanResult> RecordFailedScan(Service& svc, const Context& ctx, std::string_view startedAt,
                                           const Error& cause, const model::RecordScanInput& in);
// Any result field given: the caller has the outcome and nothing runs.
bool ScanInputHasExplicitRecordFields(const model::RecordScanInput& in);
// Only the metric fields of the result are set.
Result<model::RecordScanInput> ParseLightweightScanOutput(std::string_view output);
// Whole ms, truncated; 0 when either time does not parse or end is before start.
std::int64_t DurationBetweenStrings(std::string_view start, std::string_view end);
std::string ScanTypeOrDefault(std::string_view scanType);

// Percent thresholds of the usage alerts; critical is never below warning.
struct UsageThresholds {
    double warning = 75;
    double critical = 90;
};
Result<UsageThresholds> ReadUsageThresholds(const Context& ctx, store::Store& st);
// A percent in (0, 100]; nullopt for anything else.
std::optional<double> ParseUsageThreshold(std::string_view text);

// used / total * 100 when both are present and total is above 0.
std::optional<double> PercentPtr(const std::optional<std::int64_t>& used, const std::optional<std::int64_t>& total);
// "critical", "warning" or "" (below both).
std::string_view SeverityForUsage(double usage, double warning, double critical);
// "cpu usage 93.4% >= 90%".
std::string UsageMessage(std::string_view metric, double usage, double threshold);

Status GenerateScanAlerts(const Context& ctx, store::Store& st, const model::ScanResult& result);
Status EnsureUsageAlert(const Context& ctx, store::Store& st, std::string_view serverId, std::string_view metric,
                        std::string_view seenAt, double usage, double warning, double critical);
// Open and acknowledged alerts count; resolved ones do not.
Result<bool> HasActiveAlert(const Context& ctx, store::Store& st, std::string_view serverId, std::string_view type);

void RegisterScanMethods(MethodTable& t);

}  // namespace halvo::api
