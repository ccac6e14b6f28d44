/*
 * Converts operational records to JSON and fills request inputs and filters from a FieldReader.
 * Most records have one ToJson that builds a value tree, leaving out empty optional texts and
 * absent numbers. The operation log has two outputs, a tree and direct wire text, and both run
 * through PutOperationLog, which takes the target as a template parameter; TreeFields and
 * WireFields are the two targets and must offer the same three methods with the same omit rules.
 * The Read functions only bind keys to members, so checks and defaults are not applied here.
 */
#include "model/operations.h"

namespace halvo::model {

namespace {

// The keys of a record in wire order with their omit rules, for the value
// tree and for the wire text alike.
template <class Out>
void PutOperationLog(Out& out, const OperationLog& r) {
    // This field must stay unconditional: WireFields writes the opening brace with the first key,
    // so a record that wrote no key would end up as a lone closing brace.
    out.Text("id", r.id);
    out.Text("actor_type", r.actor_type);
    out.Text("actor_id", r.actor_id);
    out.Text("agent_name", r.agent_name);
    out.Text("task_id", r.task_id);
    // The server, customer and project keys disappear when empty, while actor, agent and task keys
    // are kept as "". An entry tied to no server therefore has no server_id key at all.
    out.TextOmitEmpty("server_id", r.server_id);
    out.TextOmitEmpty("server_name", r.server_name);
    out.TextOmitEmpty("customer_id", r.customer_id);
    out.TextOmitEmpty("customer_name", r.customer_name);
    out.TextOmitEmpty("project_id", r.project_id);
    out.TextOmitEmpty("project_name", r.project_name);
    out.Text("operation_type", r.operation_type);
    out.Text("command", r.command);
    out.Text("source_path", r.source_path);
    out.Text("target_path", r.target_path);
    // Absent and zero differ: an exit code of 0 is written, and a missing one leaves the key out.
    out.OptInt("exit_code", r.exit_code);
    out.Text("stdout_summary", r.stdout_summary);
    out.Text("stderr_summary", r.stderr_summary);
    out.Text("status", r.status);
    out.Text("risk_level", r.risk_level);
    out.Text("reason", r.reason);
    out.Text("started_at", r.started_at);
    out.TextOmitEmpty("finished_at", r.finished_at);
    out.OptInt("duration_ms", r.duration_ms);
}

// Target that adds each field to a Json object. It holds a reference, so the object must outlive
// it.
struct TreeFields {
    Json& j;
    void Text(const char* key, const std::string& v) { j[key] = v; }
    void TextOmitEmpty(const char* key, const std::string& v) { PutOmitEmpty(j, key, v); }
    void OptInt(const char* key, const std::optional<std::int64_t>& v) { PutOptional(j, key, v); }
};

// Keys are plain ASCII and go out as they are.
struct WireFields {
    WireBuilder& out;
    // True until the first key of the record is written. It is never reset, so each record needs a
    // fresh WireFields.
    bool first = true;
    void Key(std::string_view key) {
        // The first key brings the opening brace and later ones a comma: id "7" followed by status
        // "ok" gives {"id":"7","status":"ok" with the closing brace still to come.
        out.Raw(first ? "{\"" : ",\"");
        first = false;
        out.Raw(key);
        out.Raw("\":");
    }
    void Text(const char* key, const std::string& v) {
        Key(key);
        out.String(v);
    }
    void TextOmitEmpty(const char* key, const std::string& v) {
        // The test precedes Key, so a skipped field leaves neither a stray comma nor a changed
        // first flag.
        if (!v.empty()) Text(key, v);
    }
    void OptInt(const char* key, const std::optional<std::int64_t>& v) {
        // Tests for presence, not for the value, so a stored 0 is still written.
        if (!v) return;
        Key(key);
        out.Int(*v);
    }
};

}  // namespace

Json ToJson(const OperationLog& r) {
    // Starts as an object, which the fields then fill through the reference in TreeFields.
    Json j = Json::object();
    TreeFields fields{j};
    PutOperationLog(fields, r);
    return j;
}

void AppendJson(WireBuilder& out, const OperationLog& r) {
    WireFields fields{out};
    PutOperationLog(fields, r);
    // WireFields opens the object but does not close it, so the brace is added here once all
    // fields are out.
    out.Raw('}');
}

// server_label is not read, so a request cannot set it; the code that creates the record has to
// fill it in. The display names of server, customer and project are not inputs at all.
void CreateOperationLogInput::Read(FieldReader& r, CreateOperationLogInput& in) {
    r.Text("actor_type", in.actor_type);
    r.Text("actor_id", in.actor_id);
    r.Text("agent_name", in.agent_name);
    r.Text("task_id", in.task_id);
    r.Text("server_id", in.server_id);
    r.Text("customer_id", in.customer_id);
    r.Text("project_id", in.project_id);
    r.Text("operation_type", in.operation_type);
    r.Text("command", in.command);
    r.Text("source_path", in.source_path);
    r.Text("target_path", in.target_path);
    // Read into an optional, so that an exit code of 0 stays distinct from none given.
    r.OptInt("exit_code", in.exit_code);
    r.Text("stdout_summary", in.stdout_summary);
    r.Text("stderr_summary", in.stderr_summary);
    r.Text("status", in.status);
    r.Text("risk_level", in.risk_level);
    r.Text("reason", in.reason);
    r.Text("started_at", in.started_at);
    r.Text("finished_at", in.finished_at);
    r.OptInt("duration_ms", in.duration_ms);
}

void ListOperationLogsFilter::Read(FieldReader& r, ListOperationLogsFilter& f) {
    r.Text("server_id", f.server_id);
    r.Text("customer_id", f.customer_id);
    r.Text("project_id", f.project_id);
    r.Text("actor_type", f.actor_type);
    r.Text("actor_id", f.actor_id);
    r.Text("agent_name", f.agent_name);
    r.Text("task_id", f.task_id);
    r.Text("operation_type", f.operation_type);
    r.Text("status", f.status);
    r.Text("risk_level", f.risk_level);
    // Taken as sent, including 0 or a negative number; no bound is applied at this point.
    r.Int("limit", f.limit);
}

Json ToJson(const Alert& r) {
    Json j = Json::object();
    j["id"] = r.id;
    // An alert may concern a server, a service, both or neither, so these four keys appear only
    // when filled.
    PutOmitEmpty(j, "server_id", r.server_id);
    PutOmitEmpty(j, "server_name", r.server_name);
    PutOmitEmpty(j, "service_id", r.service_id);
    PutOmitEmpty(j, "service_name", r.service_name);
    j["type"] = r.type;
    j["severity"] = r.severity;
    j["status"] = r.status;
    j["message"] = r.message;
    j["first_seen_at"] = r.first_seen_at;
    j["last_seen_at"] = r.last_seen_at;
    // Both keys are missing until the alert has been acknowledged, so a client can test for their
    // presence.
    PutOmitEmpty(j, "acknowledged_at", r.acknowledged_at);
    PutOmitEmpty(j, "acknowledged_by", r.acknowledged_by);
    return j;
}

// The acknowledgement fields are not accepted on creation; they belong to AckAlertInput.
void CreateAlertInput::Read(FieldReader& r, CreateAlertInput& in) {
    r.Text("server_id", in.server_id);
    r.Text("service_id", in.service_id);
    r.Text("type", in.type);
    r.Text("severity", in.severity);
    r.Text("status", in.status);
    r.Text("message", in.message);
    r.Text("first_seen_at", in.first_seen_at);
    r.Text("last_seen_at", in.last_seen_at);
}

void ListAlertsFilter::Read(FieldReader& r, ListAlertsFilter& f) {
    r.Text("server_id", f.server_id);
    r.Text("service_id", f.service_id);
    r.Text("type", f.type);
    r.Text("severity", f.severity);
    r.Text("status", f.status);
    r.Int("limit", f.limit);
}

void AckAlertInput::Read(FieldReader& r, AckAlertInput& in) {
    r.Text("id", in.id);
    r.Text("acknowledged_by", in.acknowledged_by);
}

void ResolveAlertInput::Read(FieldReader& r, ResolveAlertInput& in) { r.Text("id", in.id); }

Json ToJson(const ScanJob& r) {
    Json j = Json::object();
    j["id"] = r.id;
    PutOmitEmpty(j, "server_id", r.server_id);
    PutOmitEmpty(j, "server_name", r.server_name);
    j["scan_type"] = r.scan_type;
    j["status"] = r.status;
    j["started_at"] = r.started_at;
    // A job without an end time has no finished_at key, while error_message below is sent even
    // when empty.
    PutOmitEmpty(j, "finished_at", r.finished_at);
    PutOptional(j, "duration_ms", r.duration_ms);
    j["error_message"] = r.error_message;
    return j;
}

Json ToJson(const ServerMetricSnapshot& r) {
    Json j = Json::object();
    j["id"] = r.id;
    j["server_id"] = r.server_id;
    PutOmitEmpty(j, "server_name", r.server_name);
    // Each measurement is optional by itself, so a snapshot can carry memory figures without disk
    // figures, and a measured 0 is kept.
    PutOptional(j, "cpu_usage", r.cpu_usage);
    PutOptional(j, "memory_total", r.memory_total);
    PutOptional(j, "memory_used", r.memory_used);
    PutOptional(j, "disk_total", r.disk_total);
    PutOptional(j, "disk_used", r.disk_used);
    j["load_average"] = r.load_average;
    j["uptime"] = r.uptime;
    j["collected_at"] = r.collected_at;
    return j;
}

void ListScanJobsFilter::Read(FieldReader& r, ListScanJobsFilter& f) {
    r.Text("server_id", f.server_id);
    r.Text("scan_type", f.scan_type);
    r.Text("status", f.status);
    r.Int("limit", f.limit);
}

void ListMetricSnapshotsFilter::Read(FieldReader& r, ListMetricSnapshotsFilter& f) {
    r.Text("server_id", f.server_id);
    r.Int("limit", f.limit);
}

// One flat request covers both the job and its metrics; ScanResult returns them as two separate
// objects.
void RecordScanInput::Read(FieldReader& r, RecordScanInput& in) {
    r.Text("server_id", in.server_id);
    r.Text("scan_type", in.scan_type);
    r.Text("status", in.status);
    r.Text("started_at", in.started_at);
    r.Text("finished_at", in.finished_at);
    r.OptInt("duration_ms", in.duration_ms);
    r.Text("error_message", in.error_message);
    // Usage is the one fractional number here, hence OptNumber; the sizes are read as whole
    // numbers.
    r.OptNumber("cpu_usage", in.cpu_usage);
    r.OptInt("memory_total", in.memory_total);
    r.OptInt("memory_used", in.memory_used);
    r.OptInt("disk_total", in.disk_total);
    r.OptInt("disk_used", in.disk_used);
    r.Text("load_average", in.load_average);
    r.Text("uptime", in.uptime);
    r.Text("collected_at", in.collected_at);
}

Json ToJson(const ScanResult& r) {
    Json j = Json::object();
    j["job"] = ToJson(r.job);
    // Without a snapshot the key is absent, not null.
    if (r.snapshot) j["snapshot"] = ToJson(*r.snapshot);
    return j;
}

Json ToJson(const AppSetting& r) {
    return Json{{"key", r.key}, {"value", r.value}, {"updated_at", r.updated_at}};
}

void SetAppSettingInput::Read(FieldReader& r, SetAppSettingInput& in) {
    r.Text("key", in.key);
    r.Text("value", in.value);
}

Json ToJson(const AgentMemory& r) {
    Json j = Json::object();
    j["id"] = r.id;
    // A global memory has an empty server_id and so goes out without the key.
    PutOmitEmpty(j, "server_id", r.server_id);
    j["key"] = r.key;
    j["content"] = r.content;
    j["created_at"] = r.created_at;
    j["updated_at"] = r.updated_at;
    return j;
}

Json ToJson(const AgentMemoryView& r) {
    // The view is flattened: it starts from the memory's own object and adds server_name beside
    // its keys, so fields added to AgentMemory's JSON show up here too.
    Json j = ToJson(r.memory);
    PutOmitEmpty(j, "server_name", r.server_name);
    return j;
}

// A memory is addressed by server and key, not by its id; the key alone does not tell a global
// memory from a server's own.
void DeleteAgentMemoryInput::Read(FieldReader& r, DeleteAgentMemoryInput& in) {
    r.Text("server_id", in.server_id);
    r.Text("key", in.key);
}

}  // namespace halvo::model
