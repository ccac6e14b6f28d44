// Operational records: the operation (audit) log, alerts, scan jobs and
// metric snapshots, application settings and agent memories, with the
// inputs and filters that requests decode into.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"

namespace halvo::model {

// ---- Operation log ----

struct OperationLog {
    std::string id{};
    std::string actor_type{};
    std::string actor_id{};
    std::string agent_name{};
    std::string task_id{};
    std::string server_id{};
    std::string server_name{};
    std::string customer_id{};
    std::string customer_name{};
    std::string project_id{};
    std::string project_name{};
    std::string operation_type{};
    std::string command{};
    std::string source_path{};
    std::string target_path{};
    std::optional<std::int64_t> exit_code{};
    std::string stdout_summary{};
    std::string stderr_summary{};
    std::string status{};
    std::string risk_level{};
    std::string reason{};
    std::string started_at{};
    std::string finished_at{};
    std::optional<std::int64_t> duration_ms{};
};
Json ToJson(const OperationLog& r);
// The text EncodeJson(ToJson(r)) would write.
void AppendJson(WireBuilder& out, const OperationLog& r);

struct CreateOperationLogInput {
    std::string actor_type{};
    std::string actor_id{};
    std::string agent_name{};
    std::string task_id{};
    std::string server_id{};
    std::string customer_id{};
    std::string project_id{};
    std::string operation_type{};
    std::string command{};
    std::string source_path{};
    std::string target_path{};
    std::optional<std::int64_t> exit_code{};
    std::string stdout_summary{};
    std::string stderr_summary{};
    std::string status{};
    std::string risk_level{};
    std::string reason{};
    std::string started_at{};
    std::string finished_at{};
    std::optional<std::int64_t> duration_ms{};
    // "name (host)" of the server, read before the operation ran: the
    // record's server name once the server is gone. Not a request field.
    std::string server_label{};

    static void Read(FieldReader& r, CreateOperationLogInput& in);
};

// Empty texts mean no condition; limit follows the list-limit rule.
struct ListOperationLogsFilter {
    std::string server_id{};
    std::string customer_id{};
    std::string project_id{};
    std::string actor_type{};
    std::string actor_id{};
    std::string agent_name{};
    std::string task_id{};
    std::string operation_type{};
    std::string status{};
    std::string risk_level{};
    std::int64_t limit = 0;

    static void Read(FieldReader& r, ListOperationLogsFilter& f);
};

// ---- Alerts ----

struct Alert {
    std::string id{};
    std::string server_id{};
    std::string server_name{};
    std::string service_id{};
    std::string service_name{};
    std::string type{};
    std::string severity{};
    std::string status{};
    std::string message{};
    std::string first_seen_at{};
    std::string last_seen_at{};
    std::string acknowledged_at{};
    std::string acknowledged_by{};
};
Json ToJson(const Alert& r);

struct CreateAlertInput {
    std::string server_id{};
    std::string service_id{};
    std::string type{};
    std::string severity{};
    std::string status{};
    std::string message{};
    std::string first_seen_at{};
    std::string last_seen_at{};

    static void Read(FieldReader& r, CreateAlertInput& in);
};

struct ListAlertsFilter {
    std::string server_id{};
    std::string service_id{};
    std::string type{};
    std::string severity{};
    std::string status{};
    std::int64_t limit = 0;

    static void Read(FieldReader& r, ListAlertsFilter& f);
};

struct AckAlertInput {
    std::string id{};
    std::string acknowledged_by{};

    static void Read(FieldReader& r, AckAlertInput& in);
};

struct ResolveAlertInput {
    std::string id{};

    static void Read(FieldReader& r, ResolveAlertInput& in);
};

// ---- Scan jobs and metric snapshots ----

struct ScanJob {
    std::string id{};
    std::string server_id{};
    std::string server_name{};
    std::string scan_type{};
    std::string status{};
    std::string started_at{};
    std::string finished_at{};
    std::optional<std::int64_t> duration_ms{};
    std::string error_message{};
};
Json ToJson(const ScanJob& r);

struct ServerMetricSnapshot {
    std::string id{};
    std::string server_id{};
    std::string server_name{};
    std::optional<double> cpu_usage{};
    std::optional<std::int64_t> memory_total{};
    std::optional<std::int64_t> memory_used{};
    std::optional<std::int64_t> disk_total{};
    std::optional<std::int64_t> disk_used{};
    std::string load_average{};
    std::string uptime{};
    std::string collected_at{};
};
Json ToJson(const ServerMetricSnapshot& r);

struct ListScanJobsFilter {
    std::string server_id{};
    std::string scan_type{};
    std::string status{};
    std::int64_t limit = 0;

    static void Read(FieldReader& r, ListScanJobsFilter& f);
};

struct ListMetricSnapshotsFilter {
    std::string server_id{};
    std::int64_t limit = 0;

    static void Read(FieldReader& r, ListMetricSnapshotsFilter& f);
};

// The outcome of one scan (params of scan.record). An absent number is not
// the same as 0.
struct RecordScanInput {
    std::string server_id{};
    std::string scan_type{};
    std::string status{};
    std::string started_at{};
    std::string finished_at{};
    std::optional<std::int64_t> duration_ms{};
    std::string error_message{};
    std::optional<double> cpu_usage{};
    std::optional<std::int64_t> memory_total{};
    std::optional<std::int64_t> memory_used{};
    std::optional<std::int64_t> disk_total{};
    std::optional<std::int64_t> disk_used{};
    std::string load_average{};
    std::string uptime{};
    std::string collected_at{};

    static void Read(FieldReader& r, RecordScanInput& in);
};

struct ScanResult {
    ScanJob job{};
    std::optional<ServerMetricSnapshot> snapshot{};
};
Json ToJson(const ScanResult& r);

// ---- Application settings ----

struct AppSetting {
    std::string key{};
    std::string value{};
    std::string updated_at{};  // empty for a setting never stored
};
Json ToJson(const AppSetting& r);

struct SetAppSettingInput {
    std::string key{};
    std::string value{};

    static void Read(FieldReader& r, SetAppSettingInput& in);
};

// ---- Agent memories ----

struct AgentMemory {
    std::string id{};
    std::string server_id{};  // empty for a global memory
    std::string key{};
    std::string content{};
    std::string created_at{};
    std::string updated_at{};
};
Json ToJson(const AgentMemory& r);

// A memory with the display name of its server (empty for a global memory
// and for a server that is gone).
struct AgentMemoryView {
    AgentMemory memory{};
    std::string server_name{};
};
Json ToJson(const AgentMemoryView& r);

struct DeleteAgentMemoryInput {
    std::string server_id{};
    std::string key{};

    static void Read(FieldReader& r, DeleteAgentMemoryInput& in);
};

}  // namespace halvo::model
