/*
 * Translates between the core's JSON and the app's inventory records. Each static fromJson wraps
 * the object in a HalvoRecordReader and pulls out fields by their snake_case keys; each toJson
 * builds a fresh object from the request's members, turning QStrings into UTF-8 std::strings.
 * Short records are returned as positional brace lists, so their reads must stand in the order the
 * header declares the members, while the server and service records are filled by name. The
 * functions share no state and need no call order. Key spellings are plain strings that the
 * compiler cannot match against the core's.
 */
#include "client/rpc/halvo_rpc_records.h"

namespace {

// The eleven keys that a service's create and update share, in their order.
template <typename Service>
void writeServiceFields(HalvoJson& out, const Service& s) {
    out["server_id"] = s.serverId.toStdString();
    out["name"] = s.name.toStdString();
    out["type"] = s.type.toStdString();
    out["port"] = s.port;
    out["deploy_path"] = s.deployPath.toStdString();
    out["log_path"] = s.logPath.toStdString();
    out["status_command"] = s.statusCommand.toStdString();
    out["start_command"] = s.startCommand.toStdString();
    out["stop_command"] = s.stopCommand.toStdString();
    out["restart_command"] = s.restartCommand.toStdString();
    out["note"] = s.note.toStdString();
}

}  // namespace

// ---- readers ----------------------------------------------------------------

ServerDto ServerDto::fromJson(const HalvoJson& json) {
    const HalvoRecordReader r(json);
    // Filled by name, so the order of these lines is free of the header's. The cost is that a
    // member left out here compiles and silently keeps its default.
    ServerDto dto;
    dto.id = r.text("id");
    dto.name = r.text("name");
    dto.host = r.text("host");
    // The 22 repeats the initial value of ServerDto::port; change the two together.
    dto.port = r.wholeNumber("port", 22);
    dto.username = r.text("username");
    dto.authType = r.text("auth_type");
    dto.hasAuthSecret = r.truth("has_auth_secret");
    dto.customerId = r.text("customer_id");
    dto.customerName = r.text("customer_name");
    dto.projectId = r.text("project_id");
    dto.projectName = r.text("project_name");
    dto.environment = r.text("environment");
    dto.monitorEnabled = r.truth("monitor_enabled");
    dto.tags = r.textList("tags");
    dto.note = r.text("note");
    return dto;
}

CustomerDto CustomerDto::fromJson(const HalvoJson& json) {
    const HalvoRecordReader r(json);
    // The position decides the member: all four are QStrings, so swapping two reads still compiles
    // and puts, say, the contact into the note.
    return {r.text("id"), r.text("name"), r.text("contact"), r.text("note")};
}

ProjectDto ProjectDto::fromJson(const HalvoJson& json) {
    const HalvoRecordReader r(json);
    // The customer's id and name come before the project's own name, as in the struct. With five
    // texts in a row, a new member must be inserted at the same place in both.
    return {r.text("id"), r.text("customer_id"), r.text("customer_name"), r.text("name"), r.text("description")};
}

ServiceDto ServiceDto::fromJson(const HalvoJson& json) {
    const HalvoRecordReader r(json);
    ServiceDto dto;
    dto.id = r.text("id");
    dto.serverId = r.text("server_id");
    dto.serverName = r.text("server_name");
    dto.name = r.text("name");
    dto.type = r.text("type");
    dto.port = r.wholeNumber("port", 0);
    dto.deployPath = r.text("deploy_path");
    dto.logPath = r.text("log_path");
    dto.statusCommand = r.text("status_command");
    dto.startCommand = r.text("start_command");
    dto.stopCommand = r.text("stop_command");
    dto.restartCommand = r.text("restart_command");
    dto.note = r.text("note");
    return dto;
}

AppSettingDto AppSettingDto::fromJson(const HalvoJson& json) {
    const HalvoRecordReader r(json);
    // The update time stays the text that was received; no date is parsed here.
    return {r.text("key"), r.text("value"), r.text("updated_at")};
}

OperationResultDto OperationResultDto::fromJson(const HalvoJson& json) {
    const HalvoRecordReader r(json);
    // The status is copied without being judged, so a reply that reports a failed operation still
    // returns a normal record and the caller has to look at status.
    return {r.text("operation_id"), r.text("status"), r.text("message")};
}

// ---- writers ----------------------------------------------------------------

HalvoJson CreateServerRequest::toJson() const {
    // Every key is written on every call, with empty members going out as empty texts and not
    // being left out. Tags take a helper because a QStringList has to become a JSON array.
    return {
        {"name", name.toStdString()},
        {"host", host.toStdString()},
        {"port", port},
        {"username", username.toStdString()},
        {"auth_type", authType.toStdString()},
        {"secret", secret.toStdString()},
        {"customer_id", customerId.toStdString()},
        {"project_id", projectId.toStdString()},
        {"environment", environment.toStdString()},
        {"tags", halvoTextArray(tags)},
        {"note", note.toStdString()},
        {"monitor_enabled", monitorEnabled},
    };
}

HalvoJson UpdateServerRequest::toJson() const {
    // Sends the complete record, with no marker for unchanged fields. A request with just id and
    // name set still carries an empty host, port 22 and monitor_enabled false, so callers fill in
    // the current values first. The secret and clear_auth are written independently of each other,
    // whatever their combination.
    return {
        {"id", id.toStdString()},
        {"name", name.toStdString()},
        {"host", host.toStdString()},
        {"port", port},
        {"username", username.toStdString()},
        {"auth_type", authType.toStdString()},
        {"secret", secret.toStdString()},
        {"clear_auth", clearAuth},
        {"customer_id", customerId.toStdString()},
        {"project_id", projectId.toStdString()},
        {"environment", environment.toStdString()},
        {"tags", halvoTextArray(tags)},
        {"note", note.toStdString()},
        {"monitor_enabled", monitorEnabled},
    };
}

// The inner braces are the key and value pair and the outer ones the object around it; both are
// needed to get an object with one member.
HalvoJson DeleteRecordRequest::toJson() const { return {{"id", id.toStdString()}}; }

HalvoJson CreateCustomerRequest::toJson() const {
    return {{"name", name.toStdString()}, {"contact", contact.toStdString()}, {"note", note.toStdString()}};
}

HalvoJson UpdateCustomerRequest::toJson() const {
    return {{"id", id.toStdString()},
            {"name", name.toStdString()},
            {"contact", contact.toStdString()},
            {"note", note.toStdString()}};
}

HalvoJson CreateProjectRequest::toJson() const {
    // The owning customer travels as an id alone; the customer_name that ProjectDto reads has no
    // counterpart in the requests.
    return {{"customer_id", customerId.toStdString()},
            {"name", name.toStdString()},
            {"description", description.toStdString()}};
}

HalvoJson UpdateProjectRequest::toJson() const {
    return {{"id", id.toStdString()},
            {"customer_id", customerId.toStdString()},
            {"name", name.toStdString()},
            {"description", description.toStdString()}};
}

HalvoJson CreateServiceRequest::toJson() const {
    // Starts as an explicit empty object, which the shared helper then fills key by key.
    HalvoJson out = HalvoJson::object();
    writeServiceFields(out, *this);
    return out;
}

HalvoJson UpdateServiceRequest::toJson() const {
    // The id is placed before the helper runs so that it comes first, followed by the same eleven
    // keys that create sends.
    HalvoJson out = {{"id", id.toStdString()}};
    writeServiceFields(out, *this);
    return out;
}

HalvoJson SetAppSettingRequest::toJson() const {
    return {{"key", key.toStdString()}, {"value", value.toStdString()}};
}
