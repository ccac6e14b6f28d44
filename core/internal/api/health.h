// servers.status and servers.unhealthy: each server's health summed up from
// what is stored (latest snapshot, latest scan job, active alerts and the
// usage thresholds). Nothing is measured and nothing is written here.
#pragma once

#include <string_view>
#include <vector>

#include "api/dispatcher.h"
#include "api/service.h"
#include "model/scan_results.h"
#include "store/db.h"

namespace halvo::api {

Result<model::ServerStatusSummary> ServerStatus(Service& svc, const Context& ctx, std::string_view id);
// Every server whose status is not "healthy", in the order of the server list.
Result<std::vector<model::ServerStatusSummary>> UnhealthyServers(Service& svc, const Context& ctx);
Result<model::ServerStatusSummary> BuildServerStatus(const Context& ctx, store::Store& st, const model::Server& server);

// "offline" and "critical" 3, "warning" 2, anything else 1.
int StatusSeverity(std::string_view status);
// Raises the status only to a strictly higher rank; adds the reason once.
void WithServerStatus(model::ServerStatusSummary& s, std::string_view status, std::string_view reason);
void StatusForUsage(model::ServerStatusSummary& s, std::string_view metric, double usage, double warning,
                    double critical);

Result<std::optional<model::ServerMetricSnapshot>> LatestMetric(const Context& ctx, store::Store& st,
                                                                std::string_view serverId);
Result<std::optional<model::ScanJob>> LatestScanJob(const Context& ctx, store::Store& st, std::string_view serverId);
// The server's alerts that are not resolved, in the store's order.
Result<std::vector<model::Alert>> ActiveAlerts(const Context& ctx, store::Store& st, std::string_view serverId);

void RegisterHealthStatusMethods(MethodTable& t);

}  // namespace halvo::api
