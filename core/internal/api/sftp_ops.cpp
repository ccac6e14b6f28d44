// sftp.operation: one SFTP operation on a registered server behind a fixed
// risk rule, always audited, with sftp.progress events while bytes move.
#include <array>

#include "api/audited_ops.h"
#include "api/server_admin.h"
#include "base/text.h"
#include "store/inventory.h"

namespace halvo::api {

namespace {

// A name added here also needs a branch in SFTPPaths, and AssessSFTPOperation rates it low unless
// given a rule.
constexpr std::array<std::string_view, 6> kSFTPOperations{"ls", "mkdir", "delete", "rename", "upload", "download"};

}  // namespace

// A blank operation gets a message of its own, so a missing field can be told from a misspelt
// name. Matching is exact after trimming.
Result<std::string> NormalizeSFTPOperation(std::string_view operation) {
    const std::string_view trimmed = TrimSpace(operation);
    if (trimmed.empty()) return Fail("sftp operation is required");
    for (auto op : kSFTPOperations)
        if (op == trimmed) return std::string(op);
    return Fail("unsupported sftp operation " + Quote(trimmed));
}

// Checks run in the order the caller sees them reported: server id, operation, server record,
// paths. An unknown server is thus reported before a missing path, and nothing has been connected
// yet.
Result<SFTPPlan> PlanSFTPOperation(Service& svc, const Context& ctx, const model::SFTPOperationInput& in) {
    const std::string serverId = TrimSpaceCopy(in.server_id);
    if (serverId.empty()) return Fail("server id is required");
    auto operation = NormalizeSFTPOperation(in.operation);
    if (!operation) return Fail(operation.error());
    auto server = store::GetServer(ctx, svc.Store(), serverId);
    if (!server) return Fail(server.error());
    auto paths = SFTPPaths(in);
    if (!paths) return Fail(paths.error());
    return SFTPPlan{std::move(*operation), std::move(*server), std::move(*paths)};
}

// Yields the source and target shown in the audit entry and the result. Direction follows the
// data: uploading /tmp/a to /srv/a gives source /tmp/a and target /srv/a, and downloading swaps
// the roles. It trims the raw operation itself, so it agrees with the normalized name in the plan.
Result<SFTPPathPair> SFTPPaths(const model::SFTPOperationInput& in) {
    const std::string operation = TrimSpaceCopy(in.operation);
    const std::string remote = TrimSpaceCopy(in.remote_path);
    const std::string local = TrimSpaceCopy(in.local_path);
    const std::string target = TrimSpaceCopy(in.target_path);
    if (operation == "ls" || operation == "mkdir" || operation == "delete") {
        if (remote.empty()) return Fail("remote path is required");
        // Operations on a single path record it as the target and leave the source empty, ls
        // included.
        return SFTPPathPair{"", remote};
    }
    // The new name comes from target_path, a field the other operations do not check; local_path
    // plays no part.
    if (operation == "rename") {
        if (remote.empty() || target.empty()) return Fail("remote path and target path are required");
        return SFTPPathPair{remote, target};
    }
    if (operation == "upload") {
        if (local.empty() || remote.empty()) return Fail("local path and remote path are required");
        return SFTPPathPair{local, remote};
    }
    if (operation == "download") {
        if (remote.empty() || local.empty()) return Fail("remote path and local path are required");
        return SFTPPathPair{remote, local};
    }
    return Fail("unsupported sftp operation " + Quote(operation));
}

// The rating depends on the operation name alone, not on the paths, so it can be given before the
// server is contacted. Uploads and downloads are low, like ls and mkdir.
model::CommandRisk AssessSFTPOperation(std::string_view operation) {
    if (operation == "delete") return {std::string(model::kRiskHigh), {"sftp_delete"}, true};
    if (operation == "rename") return {std::string(model::kRiskMedium), {"sftp_rename"}, false};
    return {std::string(model::kRiskLow), {}, false};
}

// The id and name are copied into the callback, but the service is held by reference, so it must
// outlive the transfer. The task id from the request travels in each event, which lets a client
// match progress to its own call.
sftpx::ProgressFunc SFTPProgressSink(Service& svc, std::string serverId, std::string serverName) {
    return [&svc, serverId = std::move(serverId), serverName = std::move(serverName)](const sftpx::ProgressEvent& e) {
        svc.Emit("sftp.progress", model::ToJson(model::SFTPProgress{e.task_id, serverId, serverName, e.operation,
                                                                    e.remote_path, e.local_path, e.bytes_transferred,
                                                                    e.total_bytes, e.percent, e.done}));
    };
}

Result<model::SFTPOperationResult> ExecSFTP(Service& svc, const Context& ctx, const model::SFTPOperationInput& in) {
    auto plan = PlanSFTPOperation(svc, ctx, in);
    if (!plan) return Fail(plan.error());
    const std::string& operation = plan->operation;
    const model::Server& server = plan->server;

    // Filled by op.run and handed to FinishSFTP separately from the outcome; stays empty when the
    // operation fails or is not run.
    std::vector<model::SFTPFileEntry> entries;
    AuditedOperation op;
    op.assessed = AssessSFTPOperation(operation);
    op.confirm_risk = in.confirm_risk;
    op.subject = policy::RiskSubject::kSFTPOperation;
    op.prepare_failed_message = "准备 SFTP 连接失败。";
    // The plan already read the server, so the outer Result always succeeds here and only
    // preparing the target can fail.
    op.target = [&]() -> Result<Result<sshx::Target>> { return SshTargetForServer(svc, ctx, server); };
    op.run = [&](const sshx::Target& target) {
        sftpx::Operation sop;
        sop.name = operation;
        // The paths are taken from the request by role, not from the plan's source and target
        // pair, whose meaning changes with the operation.
        sop.remote_path = TrimSpaceCopy(in.remote_path);
        sop.local_path = TrimSpaceCopy(in.local_path);
        sop.target_path = TrimSpaceCopy(in.target_path);
        sop.task_id = TrimSpaceCopy(in.task_id);
        // Without an event sink no callback is set, so no progress records are built just to be
        // dropped.
        if (svc.HasEventSink()) sop.progress = SFTPProgressSink(svc, server.id, server.name);
        AuditedOutcome o;
        auto r = svc.SftpExecutor().Exec(ctx, target, sop, RunnerTimeout(in.timeout_seconds));
        // A failed operation becomes an outcome with status "failed" instead of an error, so it
        // goes on to the audit entry and the caller receives a normal result describing it.
        if (!r) {
            o.status = "failed";
            o.stderr_text = r.error().message();
            o.message = "SFTP 操作执行失败。";
        } else {
            o.status = "success";
            // A message from the executor takes precedence; the general text stands in when it is
            // empty.
            o.message = r->message.empty() ? "SFTP 操作执行完成。" : r->message;
            entries = std::move(r->entries);
        }
        o.log_status = o.status;
        return o;
    };
    auto gated = RunAudited(op, HighCommandPolicyReader(svc, ctx));
    if (!gated) return Fail(gated.error());
    // The paths are moved out of the plan only now, while operation and server still refer into
    // it.
    return FinishSFTP(svc, ctx,
                      SFTPFinishInput{in, server, operation, std::move(plan->paths.source), std::move(plan->paths.target),
                                      std::move(gated->risk), std::move(gated->started_at), std::move(gated->outcome),
                                      std::move(entries)});
}

// Writes the audit entry first, because its id serves as the operation id. A failed write makes
// the call fail although the bytes may already have moved, so an error here does not mean that
// nothing happened.
Result<model::SFTPOperationResult> FinishSFTP(Service& svc, const Context& ctx, const SFTPFinishInput& f) {
    auto entry = AuditEntryFor(f.input);
    BindToServer(entry, f.server);
    entry.operation_type = "sftp." + f.operation;
    entry.source_path = f.source_path;
    entry.target_path = f.target_path;
    auto log = WriteAudit(svc, std::move(entry), f.risk, f.started_at, f.outcome);
    if (!log) return Fail(log.error());

    model::SFTPOperationResult r;
    r.operation_id = log->id;
    r.server_id = f.server.id;
    r.server_name = f.server.name;
    r.operation = f.operation;
    r.status = f.outcome.status;
    r.risk = f.risk;
    r.source_path = f.source_path;
    r.target_path = f.target_path;
    r.message = f.outcome.message;
    r.entries = f.entries;
    // Moved last, after the id was taken from it.
    r.audit_log = std::move(*log);
    return r;
}

}  // namespace halvo::api
