/*
 * Converts the core's operation replies, logs and pushed events into records, and the matching
 * requests and filters into JSON. Optional numbers keep "not given" apart from zero in both
 * directions: they are read without a fallback and written through orNull. Nested objects such as
 * a scan's job or a command's risk are read through the same reader with their own record type.
 * SFTP and service requests write their own keys first and then share one helper for the closing
 * ones. No function keeps state between calls.
 */
#include "client/rpc/halvo_rpc_records_operations.h"

namespace {

// Tests whether the optional holds a value, not whether that value is nonzero: a duration of 0 is
// written as 0, and an empty optional as null. Both branches are made HalvoJson so that the
// conditional has a single type.
template <typename T>
HalvoJson orNull(const std::optional<T>& value) {
    return value ? HalvoJson(*value) : HalvoJson();
}

// Who runs an audited operation, why and for how long: the seven keys that
// end both the SFTP and the service-action request, in their order.
template <typename Request>
void writeActorFields(HalvoJson& out, const Request& r) {
    out["actor_type"] = r.actorType.toStdString();
    out["actor_id"] = r.actorId.toStdString();
    out["agent_name"] = r.agentName.toStdString();
    out["task_id"] = r.taskId.toStdString();
    out["reason"] = r.reason.toStdString();
    out["timeout_seconds"] = r.timeoutSeconds;
    out["confirm_risk"] = r.confirmRisk;
}

}  // namespace

// ---- scans --------------------------------------------------------------------

ScanJobDto ScanJobDto::fromJson(const HalvoJson& json) {
    const HalvoRecordReader r(json);
    ScanJobDto dto;
    dto.id = r.text("id");
    dto.serverId = r.text("server_id");
    dto.serverName = r.text("server_name");
    dto.scanType = r.text("scan_type");
    dto.status = r.text("status");
    dto.startedAt = r.text("started_at");
    dto.finishedAt = r.text("finished_at");
    // Read without a fallback into an optional, so a scan with no duration differs from one that
    // took 0 ms.
    dto.durationMs = r.wholeNumber("duration_ms");
    dto.errorMessage = r.text("error_message");
    return dto;
}

MetricSnapshotDto MetricSnapshotDto::fromJson(const HalvoJson& json) {
    const HalvoRecordReader r(json);
    // Each measurement is optional on its own, so a snapshot may hold the memory figures and lack
    // the disk ones. Anything that computes a share, such as used over total, must test both
    // values first.
    MetricSnapshotDto dto;
    dto.id = r.text("id");
    dto.serverId = r.text("server_id");
    dto.serverName = r.text("server_name");
    dto.cpuUsage = r.number("cpu_usage");
    dto.memoryTotal = r.wholeNumber("memory_total");
    dto.memoryUsed = r.wholeNumber("memory_used");
    dto.diskTotal = r.wholeNumber("disk_total");
    dto.diskUsed = r.wholeNumber("disk_used");
    // Load average and uptime stay text, unlike the numeric measurements above.
    dto.loadAverage = r.text("load_average");
    dto.uptime = r.text("uptime");
    dto.collectedAt = r.text("collected_at");
    return dto;
}

ScanResultDto ScanResultDto::fromJson(const HalvoJson& json) {
    const HalvoRecordReader r(json);
    ScanResultDto dto;
    dto.job = r.object<ScanJobDto>("job");
    // Null has to be tested first because object() demands an object; calling it straight away
    // would turn a scan without a snapshot into a failure. When the test fails, the optional stays
    // empty.
    if (!r.value("snapshot").is_null())
        dto.snapshot = r.object<MetricSnapshotDto>("snapshot");
    return dto;
}

HalvoJson RecordScanRequest::toJson() const {
    // All fifteen keys are written, whatever is filled in. With just the server and scan type set,
    // the result has those two texts, seven empty texts and six nulls.
    return {
        {"server_id", serverId.toStdString()},
        {"scan_type", scanType.toStdString()},
        {"status", status.toStdString()},
        {"started_at", startedAt.toStdString()},
        {"finished_at", finishedAt.toStdString()},
        {"duration_ms", orNull(durationMs)},
        {"error_message", errorMessage.toStdString()},
        {"cpu_usage", orNull(cpuUsage)},
        {"memory_total", orNull(memoryTotal)},
        {"memory_used", orNull(memoryUsed)},
        {"disk_total", orNull(diskTotal)},
        {"disk_used", orNull(diskUsed)},
        {"load_average", loadAverage.toStdString()},
        {"uptime", uptime.toStdString()},
        {"collected_at", collectedAt.toStdString()},
    };
}

HalvoJson ScanJobFilter::toJson() const {
    // The limit is always sent, 100 unless the caller changes it.
    return {{"server_id", serverId.toStdString()},
            {"scan_type", scanType.toStdString()},
            {"status", status.toStdString()},
            {"limit", limit}};
}

HalvoJson MetricSnapshotFilter::toJson() const {
    return {{"server_id", serverId.toStdString()}, {"limit", limit}};
}

// ---- audit ----------------------------------------------------------------------

OperationLogDto OperationLogDto::fromJson(const HalvoJson& json) {
    const HalvoRecordReader r(json);
    // Filled by name, which matters with this many neighbouring texts: a positional list would let
    // two of them swap unnoticed.
    OperationLogDto dto;
    dto.id = r.text("id");
    dto.actorType = r.text("actor_type");
    dto.actorId = r.text("actor_id");
    dto.agentName = r.text("agent_name");
    dto.taskId = r.text("task_id");
    dto.serverId = r.text("server_id");
    dto.serverName = r.text("server_name");
    dto.customerName = r.text("customer_name");
    dto.projectName = r.text("project_name");
    dto.operationType = r.text("operation_type");
    dto.command = r.text("command");
    dto.sourcePath = r.text("source_path");
    dto.targetPath = r.text("target_path");
    // Optional because 0 is a real exit code: an operation without one must not look like a
    // command that succeeded.
    dto.exitCode = r.wholeNumber("exit_code");
    dto.stdoutSummary = r.text("stdout_summary");
    dto.stderrSummary = r.text("stderr_summary");
    dto.status = r.text("status");
    dto.riskLevel = r.text("risk_level");
    dto.reason = r.text("reason");
    dto.startedAt = r.text("started_at");
    dto.finishedAt = r.text("finished_at");
    dto.durationMs = r.wholeNumber("duration_ms");
    return dto;
}

HalvoJson OperationLogFilter::toJson() const {
    // Ten text conditions and the limit go out on every call, including the conditions left empty.
    return {
        {"server_id", serverId.toStdString()},
        {"customer_id", customerId.toStdString()},
        {"project_id", projectId.toStdString()},
        {"actor_type", actorType.toStdString()},
        {"actor_id", actorId.toStdString()},
        {"agent_name", agentName.toStdString()},
        {"task_id", taskId.toStdString()},
        {"operation_type", operationType.toStdString()},
        {"status", status.toStdString()},
        {"risk_level", riskLevel.toStdString()},
        {"limit", limit},
    };
}

// ---- interactive shells -----------------------------------------------------------

HalvoJson SSHShellOpenRequest::toJson() const {
    // Columns, rows and timeout are sent as set, so a caller that leaves them alone sends zeros.
    return {{"server_id", serverId.toStdString()}, {"cols", cols}, {"rows", rows}, {"timeout_seconds", timeoutSeconds}};
}

SSHShellOpenResultDto SSHShellOpenResultDto::fromJson(const HalvoJson& json) {
    const HalvoRecordReader r(json);
    // The reply can already carry output. It has to be shown before the output of later events, or
    // the start of the session is lost.
    return {r.text("session_id"), r.text("output")};
}

HalvoJson SSHShellWriteRequest::toJson() const {
    // The input is passed on as typed, with no line ending added; a caller that wants a command
    // run includes the Enter key's character itself.
    return {{"session_id", sessionId.toStdString()}, {"input", input.toStdString()}};
}

HalvoJson SSHShellResizeRequest::toJson() const {
    return {{"session_id", sessionId.toStdString()}, {"cols", cols}, {"rows", rows}};
}

HalvoJson SSHShellCloseRequest::toJson() const { return {{"session_id", sessionId.toStdString()}}; }

SSHShellOutputDto SSHShellOutputDto::fromJson(const HalvoJson& json) {
    const HalvoRecordReader r(json);
    // Output, closed and error are read independently, so one event may bring final output
    // together with closed set. Handle the output before dropping the session.
    return {r.text("session_id"), r.text("output"), r.truth("closed"), r.text("error")};
}

// ---- command risk, SFTP and service actions -------------------------------------

CommandRiskDto CommandRiskDto::fromJson(const HalvoJson& json) {
    const HalvoRecordReader r(json);
    // The null test comes before text() because an absent level would otherwise read as an empty
    // text, the same as a level that really is empty. So {} gives "low", while {"level": ""} gives
    // "".
    return {r.value("level").is_null() ? QStringLiteral("low") : r.text("level")};
}

HalvoJson SFTPOperationRequest::toJson() const {
    // Five keys of its own, then the seven shared ones, twelve in all. All three paths are written
    // for every operation, including those it does not use.
    HalvoJson out = {
        {"server_id", serverId.toStdString()},
        {"operation", operation.toStdString()},
        {"remote_path", remotePath.toStdString()},
        {"local_path", localPath.toStdString()},
        {"target_path", targetPath.toStdString()},
    };
    writeActorFields(out, *this);
    return out;
}

SFTPFileEntryDto SFTPFileEntryDto::fromJson(const HalvoJson& json) {
    const HalvoRecordReader r(json);
    // By position again: the flag and the size sit between texts, so their types catch some
    // misplacements, but name and path could still swap unnoticed.
    return {r.text("name"), r.text("path"), r.truth("is_dir"), r.wholeNumber("size", 0), r.text("mode"),
            r.text("modified_at")};
}

SFTPOperationResultDto SFTPOperationResultDto::fromJson(const HalvoJson& json) {
    const HalvoRecordReader r(json);
    SFTPOperationResultDto dto;
    dto.operationId = r.text("operation_id");
    dto.serverName = r.text("server_name");
    dto.operation = r.text("operation");
    dto.status = r.text("status");
    // Goes through CommandRiskDto, so a risk object without a level arrives as "low", while a
    // missing risk object fails the whole reply.
    dto.risk = r.object<CommandRiskDto>("risk");
    dto.sourcePath = r.text("source_path");
    dto.targetPath = r.text("target_path");
    dto.message = r.text("message");
    dto.entries = r.objectList<SFTPFileEntryDto>("entries");
    r.object<OperationLogDto>("audit_log");  // required, not kept
    return dto;
}

SFTPProgressDto SFTPProgressDto::fromJson(const HalvoJson& json) {
    const HalvoRecordReader r(json);
    // The lenient reads are used just here, for numbers that may arrive as text: a byte count of
    // "2048" has to be accepted like 2048.
    return {r.text("task_id"), r.lenientInt("bytes_transferred"), r.lenientInt("total_bytes"),
            r.lenientReal("percent")};
}

HalvoJson ServiceOperationRequest::toJson() const {
    // The line count is sent for every action, 0 if unset, and closes the request's own keys
    // before the shared ones follow.
    HalvoJson out = {
        {"server_id", serverId.toStdString()},
        {"service_id", serviceId.toStdString()},
        {"service_name", serviceName.toStdString()},
        {"action", action.toStdString()},
        {"lines", lines},
    };
    writeActorFields(out, *this);
    return out;
}

ServiceOperationResultDto ServiceOperationResultDto::fromJson(const HalvoJson& json) {
    const HalvoRecordReader r(json);
    // The command's exit code is not among these members; it belongs to the audit log, which is
    // read below and dropped. Callers have status, message and the two output texts to go by.
    ServiceOperationResultDto dto;
    dto.operationId = r.text("operation_id");
    dto.serverName = r.text("server_name");
    dto.serviceName = r.text("service_name");
    dto.action = r.text("action");
    dto.command = r.text("command");
    dto.status = r.text("status");
    dto.risk = r.object<CommandRiskDto>("risk");
    dto.stdoutText = r.text("stdout");
    dto.stderrText = r.text("stderr");
    dto.message = r.text("message");
    r.object<OperationLogDto>("audit_log");  // required, not kept
    return dto;
}

// ---- sign-in tokens -------------------------------------------------------------

AuthTokenVaultDto AuthTokenVaultDto::fromJson(const HalvoJson& json) {
    const HalvoRecordReader r(json);
    // The two tokens are neighbouring texts filled by position, so their order must match the
    // struct or each would be used in place of the other. Check exists before using them.
    return {r.truth("exists"), r.text("access_token"), r.text("refresh_token")};
}
