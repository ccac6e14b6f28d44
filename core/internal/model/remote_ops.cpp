/*
 * Maps the remote operation records to and from their wire form. A request comes in through a
 * static Read, which hands the FieldReader one key and one destination at a time; a result or
 * progress event goes out through a ToJson overload that builds a new object. Values are copied as
 * they are, with no validation or calculation on the way. The risk, the audit log and the folder
 * entries go through converters of their own, so a change to their format belongs there.
 */
#include "model/remote_ops.h"

namespace halvo::model {

void SSHExecInput::Read(FieldReader& r, SSHExecInput& in) {
    r.Text("server_id", in.server_id);
    r.Text("command", in.command);
    r.Text("actor_type", in.actor_type);
    r.Text("actor_id", in.actor_id);
    r.Text("agent_name", in.agent_name);
    r.Text("task_id", in.task_id);
    r.Text("reason", in.reason);
    // Passed on without a range check: zero and negative values must survive, because they select
    // the runner's default.
    r.Int("timeout_seconds", in.timeout_seconds);
    r.Bool("confirm_risk", in.confirm_risk);
}

Json ToJson(const SSHExecResult& r) {
    Json j = Json::object();
    j["operation_id"] = r.operation_id;
    j["server_id"] = r.server_id;
    j["server_name"] = r.server_name;
    j["command"] = r.command;
    j["status"] = r.status;
    j["risk"] = CommandRiskToJson(r.risk);
    // The exit code stays optional up to this point so that a command that never ran cannot be
    // mistaken for one that ended with 0.
    PutOptional(j, "exit_code", r.exit_code);
    // The members carry the suffix _text because stdout and stderr are macros of the C library;
    // the wire keys do without it.
    j["stdout"] = r.stdout_text;
    j["stderr"] = r.stderr_text;
    j["message"] = r.message;
    j["audit_log"] = ToJson(r.audit_log);
    return j;
}

void ServiceOperationInput::Read(FieldReader& r, ServiceOperationInput& in) {
    r.Text("server_id", in.server_id);
    r.Text("service_id", in.service_id);
    r.Text("service_name", in.service_name);
    r.Text("action", in.action);
    // Copied without bounds, so a consumer of this struct may see zero or a negative number here.
    r.Int("lines", in.lines);
    r.Text("actor_type", in.actor_type);
    r.Text("actor_id", in.actor_id);
    r.Text("agent_name", in.agent_name);
    r.Text("task_id", in.task_id);
    r.Text("reason", in.reason);
    r.Int("timeout_seconds", in.timeout_seconds);
    r.Bool("confirm_risk", in.confirm_risk);
}

Json ToJson(const ServiceOperationResult& r) {
    Json j = Json::object();
    j["operation_id"] = r.operation_id;
    j["server_id"] = r.server_id;
    j["server_name"] = r.server_name;
    j["service_id"] = r.service_id;
    j["service_name"] = r.service_name;
    j["action"] = r.action;
    j["command"] = r.command;
    j["status"] = r.status;
    j["risk"] = CommandRiskToJson(r.risk);
    PutOptional(j, "exit_code", r.exit_code);
    j["stdout"] = r.stdout_text;
    j["stderr"] = r.stderr_text;
    j["message"] = r.message;
    j["audit_log"] = ToJson(r.audit_log);
    return j;
}

void SFTPOperationInput::Read(FieldReader& r, SFTPOperationInput& in) {
    r.Text("server_id", in.server_id);
    r.Text("operation", in.operation);
    r.Text("remote_path", in.remote_path);
    r.Text("local_path", in.local_path);
    r.Text("target_path", in.target_path);
    r.Text("actor_type", in.actor_type);
    r.Text("actor_id", in.actor_id);
    r.Text("agent_name", in.agent_name);
    r.Text("task_id", in.task_id);
    r.Text("reason", in.reason);
    r.Int("timeout_seconds", in.timeout_seconds);
    r.Bool("confirm_risk", in.confirm_risk);
}

Json ToJson(const SFTPOperationResult& r) {
    Json j = Json::object();
    j["operation_id"] = r.operation_id;
    j["server_id"] = r.server_id;
    j["server_name"] = r.server_name;
    j["operation"] = r.operation;
    j["status"] = r.status;
    j["risk"] = CommandRiskToJson(r.risk);
    j["source_path"] = r.source_path;
    j["target_path"] = r.target_path;
    j["message"] = r.message;
    // Filled separately and then moved in; with no entries the loop adds nothing and the key still
    // holds an array.
    Json entries = Json::array();
    for (const auto& e : r.entries) entries.push_back(ToJson(e));
    j["entries"] = std::move(entries);
    j["audit_log"] = ToJson(r.audit_log);
    return j;
}

Json ToJson(const SFTPFileEntry& e) {
    // Each inner pair begins with a string, which makes the JSON library build an object rather
    // than an array of arrays.
    return Json{{"name", e.name},         {"path", e.path}, {"is_dir", e.is_dir},
                {"size", e.size},         {"mode", e.mode}, {"modified_at", e.modified_at}};
}

Json ToJson(const SFTPProgress& p) {
    Json j = Json::object();
    j["task_id"] = p.task_id;
    j["server_id"] = p.server_id;
    j["server_name"] = p.server_name;
    j["operation"] = p.operation;
    j["remote_path"] = p.remote_path;
    j["local_path"] = p.local_path;
    j["bytes_transferred"] = p.bytes_transferred;
    j["total_bytes"] = p.total_bytes;
    // Taken from the struct and not derived from the two byte counts, so a total of 0 causes no
    // division here.
    j["percent"] = p.percent;
    j["done"] = p.done;
    return j;
}

}  // namespace halvo::model
