/*
 * Turns a server's health summary into JSON, nesting the converted server, scan job, metric and
 * alerts.
 */
#include "model/scan_results.h"

namespace halvo::model {

Json ToJson(const ServerStatusSummary& s) {
    Json j = Json::object();
    j["server"] = ToJson(s.server);
    j["status"] = s.status;
    // Created before the loop so that a server without reasons still gets an array; active_alerts
    // works the same way.
    j["reasons"] = Json::array();
    for (const auto& r : s.reasons) j["reasons"].push_back(r);
    j["last_scan_at"] = s.last_scan_at;
    PutOptional(j, "cpu_usage", s.cpu_usage);
    PutOptional(j, "memory_usage", s.memory_usage);
    PutOptional(j, "disk_usage", s.disk_usage);
    // Without a scan job the key is left out altogether, as is latest_metric without a metric.
    if (s.latest_scan_job) j["latest_scan_job"] = ToJson(*s.latest_scan_job);
    if (s.latest_metric) j["latest_metric"] = ToJson(*s.latest_metric);
    j["active_alerts"] = Json::array();
    for (const auto& a : s.active_alerts) j["active_alerts"].push_back(ToJson(a));
    return j;
}

}  // namespace halvo::model
