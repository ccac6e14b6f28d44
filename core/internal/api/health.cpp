/*
 * Judges a server by fixed rules over stored records. BuildServerStatus first loads the latest
 * snapshot, the latest scan job and the unresolved alerts, copies their figures into the summary,
 * and then applies the rules one after another through WithServerStatus, which raises the status
 * and collects reasons. Since "offline" and "critical" rank equally, the order of the rules
 * decides which one is reported, and it also sets the order of the reasons. A failed read ends the
 * call with the store's error.
 */
#include "api/health.h"

#include <algorithm>

#include "api/scan.h"
#include "base/text.h"
#include "model/inventory.h"
#include "store/alerts.h"
#include "store/inventory.h"
#include "store/scans.h"

namespace halvo::api {

// The match is exact, so "Critical" ranks 1, the same as "healthy" or an empty status.
int StatusSeverity(std::string_view status) {
    if (status == "offline" || status == "critical") return 3;
    if (status == "warning") return 2;
    return 1;
}

void WithServerStatus(model::ServerStatusSummary& s, std::string_view status, std::string_view reason) {
    // Strictly higher only: the first of "offline" and "critical" stays.
    if (StatusSeverity(status) > StatusSeverity(s.status)) s.status = std::string(status);
    // A reason is added even when the status did not rise. Whole texts are compared, so two alerts
    // with the same severity and message leave one reason.
    if (!reason.empty() && std::find(s.reasons.begin(), s.reasons.end(), reason) == s.reasons.end()) {
        s.reasons.emplace_back(reason);
    }
}

// Both bounds are inclusive and critical is tried first, so a metric adds at most one reason. With
// bounds 75 and 90, a usage of 80 is a warning and 90 is critical.
void StatusForUsage(model::ServerStatusSummary& s, std::string_view metric, double usage, double warning,
                    double critical) {
    if (usage >= critical) {
        WithServerStatus(s, "critical", UsageMessage(metric, usage, critical));
    } else if (usage >= warning) {
        WithServerStatus(s, "warning", UsageMessage(metric, usage, warning));
    }
}

Result<std::optional<model::ServerMetricSnapshot>> LatestMetric(const Context& ctx, store::Store& st,
                                                                std::string_view serverId) {
    model::ListMetricSnapshotsFilter f;
    f.server_id = std::string(serverId);
    f.limit = 1;
    auto list = store::ListMetricSnapshots(ctx, st, f);
    if (!list) return Fail(list.error());
    // Having no snapshot yet is a success without a value, which callers must tell apart from a
    // failed read.
    if (list->empty()) return std::optional<model::ServerMetricSnapshot>();
    return std::optional(std::move(list->front()));
}

Result<std::optional<model::ScanJob>> LatestScanJob(const Context& ctx, store::Store& st, std::string_view serverId) {
    model::ListScanJobsFilter f;
    f.server_id = std::string(serverId);
    f.limit = 1;
    auto list = store::ListScanJobs(ctx, st, f);
    if (!list) return Fail(list.error());
    if (list->empty()) return std::optional<model::ScanJob>();
    return std::optional(std::move(list->front()));
}

Result<std::vector<model::Alert>> ActiveAlerts(const Context& ctx, store::Store& st, std::string_view serverId) {
    model::ListAlertsFilter f;
    f.server_id = std::string(serverId);
    f.limit = 500;
    auto list = store::ListAlerts(ctx, st, f);
    if (!list) return Fail(list.error());
    // Every status but "resolved" counts as active, so an acknowledged alert still affects the
    // health.
    std::erase_if(*list, [](const model::Alert& a) { return a.status == "resolved"; });
    return list;
}

Result<model::ServerStatusSummary> BuildServerStatus(const Context& ctx, store::Store& st,
                                                     const model::Server& server) {
    auto metric = LatestMetric(ctx, st, server.id);
    if (!metric) return Fail(metric.error());
    auto job = LatestScanJob(ctx, st, server.id);
    if (!job) return Fail(job.error());
    auto alerts = ActiveAlerts(ctx, st, server.id);
    if (!alerts) return Fail(alerts.error());

    model::ServerStatusSummary s;
    s.server = server;
    // The starting point has rank 1, so any warning lifts it. It is also the exact word that
    // UnhealthyServers filters on.
    s.status = "healthy";
    s.active_alerts = std::move(*alerts);
    if (*metric) {
        const auto& m = **metric;
        s.last_scan_at = m.collected_at;
        s.cpu_usage = m.cpu_usage;
        // 100 used of 400 gives 25. A total of zero gives no figure, and the usage rule below is
        // then skipped.
        s.memory_usage = PercentPtr(m.memory_used, m.memory_total);
        s.disk_usage = PercentPtr(m.disk_used, m.disk_total);
        // m refers to the snapshot being moved, so every field has to be read before this line.
        s.latest_metric = std::move(*metric);
    }
    if (*job) {
        const auto& j = **job;
        // The snapshot's time has priority. Only without it does the job's finish time count, or
        // its start while it has not finished.
        if (s.last_scan_at.empty()) s.last_scan_at = j.finished_at.empty() ? j.started_at : j.finished_at;
        s.latest_scan_job = std::move(*job);
    }

    // The figures, alerts and job are filled in by now, so an unmonitored server still shows them.
    if (!server.monitor_enabled) {
        // Nothing else is judged for a server nobody watches.
        WithServerStatus(s, "offline", "monitor disabled");
        return s;
    }
    for (const auto& a : s.active_alerts) {
        if (a.severity == "critical") {
            WithServerStatus(s, "critical", "critical alert: " + a.message);
        } else if (a.severity == "warning") {
            WithServerStatus(s, "warning", "warning alert: " + a.message);
        } else {
            // Any other severity, "info" included, still makes the server a warning.
            WithServerStatus(s, "warning", "active alert: " + a.message);
        }
    }
    // After a critical alert this adds only its reason, as the rank is equal. Without one,
    // "offline" is set here and later critical usage cannot replace it.
    if (s.latest_scan_job && s.latest_scan_job->status == "failed") {
        WithServerStatus(s, "offline", "latest scan failed");
    }

    auto t = ReadUsageThresholds(ctx, st);
    if (!t) return Fail(t.error());
    // A missing figure is skipped, not taken as zero.
    if (s.cpu_usage) StatusForUsage(s, "cpu", *s.cpu_usage, t->warning, t->critical);
    if (s.memory_usage) StatusForUsage(s, "memory", *s.memory_usage, t->warning, t->critical);
    if (s.disk_usage) StatusForUsage(s, "disk", *s.disk_usage, t->warning, t->critical);

    // This comes last, so its reason ends the list, and it cannot lower a status already at rank
    // 3.
    if (!s.latest_scan_job) WithServerStatus(s, "warning", "no scan cache");
    return s;
}

Result<model::ServerStatusSummary> ServerStatus(Service& svc, const Context& ctx, std::string_view id) {
    // Outer blanks are dropped before the lookup, and an id that is then empty is left for
    // GetServer to refuse.
    auto server = store::GetServer(ctx, svc.Store(), TrimSpace(id));
    if (!server) return Fail(server.error());
    return BuildServerStatus(ctx, svc.Store(), *server);
}

Result<std::vector<model::ServerStatusSummary>> UnhealthyServers(Service& svc, const Context& ctx) {
    auto servers = store::ListServers(ctx, svc.Store());
    if (!servers) return Fail(servers.error());
    std::vector<model::ServerStatusSummary> out;
    for (const auto& server : *servers) {
        auto s = BuildServerStatus(ctx, svc.Store(), server);
        // One server that cannot be judged fails the whole call, so callers never get a list that
        // is silently short.
        if (!s) return Fail(s.error());
        if (s->status != "healthy") out.push_back(std::move(*s));
    }
    return out;
}

void RegisterHealthStatusMethods(MethodTable& t) {
    // Always makes a request without params a bad request before the handler runs.
    t.Add<model::ShowServerParams>("servers.status", Decoding::Always,
                                   [](Service& svc, const Context& ctx, const model::ShowServerParams& in) {
                                       return Wire(ServerStatus(svc, ctx, in.id));
                                   });
    t.AddNoParams("servers.unhealthy",
                  [](Service& svc, const Context& ctx) { return Wire(UnhealthyServers(svc, ctx)); });
}

}  // namespace halvo::api
