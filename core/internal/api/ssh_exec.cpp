// ssh.exec: one shell command on a registered server, behind the risk gate,
// audited unless the command is read-only.
#include "api/audited_ops.h"
#include "api/server_admin.h"
#include "base/text.h"
#include "policy/command.h"
#include "store/inventory.h"

namespace halvo::api {

namespace {

// Filled by position: failed, finished, and finished with an exit code, whose {} takes the number.
constexpr CommandTexts kSSHTexts{"SSH 命令执行失败。", "SSH 命令执行完成。", "SSH 命令执行完成，退出码 {}。"};

}  // namespace

Result<model::SSHExecResult> ExecSSH(Service& svc, const Context& ctx, const model::SSHExecInput& in) {
    return ExecSSHWith(svc, ctx, ExecutorRunner(svc.SshExecutor()), in);
}

// The runner is a parameter, so the gate, audit and result steps stay the same whatever carries
// the command. Blank input and an unknown server return before the audited operation is built, so
// they never reach FinishSSH.
Result<model::SSHExecResult> ExecSSHWith(Service& svc, const Context& ctx, const SshRunFn& run,
                                         const model::SSHExecInput& in) {
    const std::string serverId = TrimSpaceCopy(in.server_id);
    const std::string command = TrimSpaceCopy(in.command);
    if (serverId.empty()) return Fail("server id is required");
    if (command.empty()) return Fail("ssh command is required");
    auto server = store::GetServer(ctx, svc.Store(), serverId);
    if (!server) return Fail(server.error());

    AuditedOperation op;
    op.assessed = policy::AssessCommand(command);
    op.confirm_risk = in.confirm_risk;
    op.subject = policy::RiskSubject::kSSHCommand;
    op.prepare_failed_message = "准备 SSH 连接失败。";
    // Both lambdas capture locals of this function by reference, so they must not be kept or
    // called after it returns.
    op.target = [&]() -> Result<Result<sshx::Target>> { return SshTargetForServer(svc, ctx, *server); };
    op.run = [&](const sshx::Target& target) {
        // The runner gets the same trimmed text that was assessed above, so the risk verdict
        // applies to exactly what is sent.
        return CommandOutcome(run(ctx, target, command, RunnerTimeout(in.timeout_seconds)), kSSHTexts);
    };
    auto gated = RunAudited(op, HighCommandPolicyReader(svc, ctx));
    if (!gated) return Fail(gated.error());
    return FinishSSH(svc, ctx,
                     SSHFinishInput{in, *server, command, std::move(gated->risk), std::move(gated->started_at),
                                    std::move(gated->outcome)});
}

// For a read-only command, operation_id and audit_log keep their default values; the other result
// fields are filled either way.
Result<model::SSHExecResult> FinishSSH(Service& svc, const Context& ctx, const SSHFinishInput& f) {
    model::SSHExecResult r;
    if (!policy::IsReadOnlyCommand(f.command)) {
        auto entry = AuditEntryFor(f.input);
        BindToServer(entry, f.server);
        entry.operation_type = "ssh.exec";
        entry.command = f.command;
        auto log = WriteAudit(svc, std::move(entry), f.risk, f.started_at, f.outcome);
        // The outcome is already settled here, so this error speaks of the audit write and not of
        // the command.
        if (!log) return Fail(log.error());
        // The id is copied before the next line moves the entry out of log.
        r.operation_id = log->id;
        r.audit_log = std::move(*log);
    }
    r.server_id = f.server.id;
    r.server_name = f.server.name;
    r.command = f.command;
    r.status = f.outcome.status;
    r.risk = f.risk;
    r.exit_code = f.outcome.exit_code;
    r.stdout_text = f.outcome.stdout_text;
    r.stderr_text = f.outcome.stderr_text;
    r.message = f.outcome.message;
    return r;
}

}  // namespace halvo::api
