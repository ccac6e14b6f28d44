// The health summary of a server, built from what its scans and alerts left
// behind. (The scan request and result records live with the scan records in
// operations.h.)
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "model/inventory.h"
#include "model/operations.h"

namespace halvo::model {

struct ServerStatusSummary {
    Server server{};
    std::string status{};                // "healthy", "warning", "critical" or "offline"
    std::vector<std::string> reasons{};  // in the order found, without repeats
    std::string last_scan_at{};          // empty when nothing was ever scanned
    std::optional<double> cpu_usage{};
    std::optional<double> memory_usage{};
    std::optional<double> disk_usage{};
    std::optional<ScanJob> latest_scan_job{};
    std::optional<ServerMetricSnapshot> latest_metric{};
    std::vector<Alert> active_alerts{};
};
Json ToJson(const ServerStatusSummary& s);

}  // namespace halvo::model
