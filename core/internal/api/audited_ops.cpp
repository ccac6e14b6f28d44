/*
 * Carries a remote operation from its assessed risk to a finished log entry. RunAudited applies
 * the policy and the gate, then calls the operation's own target and run steps, and hands back the
 * risk, start time and outcome together. It writes nothing itself: the caller passes those three
 * values on to WriteAudit, with an entry that BindToServer may have filled. The outcome builders
 * give refusals, failed preparation and command results the same shape, so WriteAudit needs no
 * special cases.
 */
#include "api/audited_ops.h"

#include <chrono>
#include <climits>

#include "api/dispatcher.h"
#include "base/timeutil.h"
#include "store/audit.h"
#include "store/settings.h"

namespace halvo::api {

SshRunFn ExecutorRunner(const sshx::Executor& executor) {
    return [&executor](const Context& ctx, const sshx::Target& target, const std::string& command,
                       int timeoutSeconds) { return executor.Exec(ctx, target, command, timeoutSeconds); };
}

int RunnerTimeout(std::int64_t seconds) {
    // Clamping comes before the cast, which would otherwise change the value: with a 32-bit int,
    // 3000000000 becomes 2147483647, and -5 becomes 0.
    if (seconds > INT_MAX) return INT_MAX;
    if (seconds < 0) return 0;
    return static_cast<int>(seconds);
}

policy::PolicyValueReader HighCommandPolicyReader(Service& svc, const Context& ctx) {
    // The context is copied into the reader but the service is held by reference, so the reader
    // must not outlive the service. Settings are listed on each call, not when the reader is made.
    return [&svc, ctx]() -> Result<std::string> {
        auto settings = store::ListAppSettings(ctx, svc.Store());
        if (!settings) return Fail(settings.error());
        for (const auto& s : *settings) {
            if (s.key == policy::kHighCommandPolicyKey) return s.value;
        }
        // A setting that was never stored is not an error; only a failed listing is.
        return std::string();
    };
}

AuditedOutcome BlockedOutcome(policy::RiskSubject subject, policy::GateOutcome gate) {
    AuditedOutcome o;
    // The two statuses differ here: the caller sees "blocked", while AuditStatus gives the log
    // "failed". The exit code stays absent because nothing ran.
    o.status = "blocked";
    o.log_status = "failed";
    o.stderr_text = std::string(policy::kRiskBlockedStderr);
    o.message = policy::RiskBlockedMessage(subject, gate);
    return o;
}

AuditedOutcome PrepareFailedOutcome(const Error& err, std::string_view message) {
    AuditedOutcome o;
    o.status = "failed";
    o.log_status = "failed";
    o.stderr_text = err.message();
    o.message = std::string(message);
    return o;
}

AuditedOutcome CommandOutcome(const sshx::ExecOutcome& run, const CommandTexts& texts) {
    AuditedOutcome o;
    // A command that did not run to its end (no connection, refused login,
    // time-out) has no exit code.
    if (run.ok()) o.exit_code = run.result.exit_code;
    o.stdout_text = run.result.stdout_text;
    o.stderr_text = run.result.stderr_text;
    if (!run.ok()) {
        // Stderr the command produced before the error is kept; the error's text only fills an
        // empty one.
        if (o.stderr_text.empty()) o.stderr_text = run.error.message();
        o.status = "failed";
        o.message = std::string(texts.failed);
    } else if (run.result.exit_code == 0) {
        o.status = "success";
        o.message = std::string(texts.done);
    } else {
        o.status = "failed";
        // The template is known only at run time, hence fmt::runtime; a text like "exit {}" with
        // code 2 gives "exit 2". A malformed template makes fmt throw.
        o.message = fmt::format(fmt::runtime(texts.done_with_code), run.result.exit_code);
    }
    o.log_status = o.status;
    return o;
}

Result<GatedRun> RunAudited(const AuditedOperation& op, const policy::PolicyValueReader& readPolicy) {
    auto decision = policy::ApplyHighCommandPolicy(op.assessed, readPolicy);
    if (!decision) return Fail(decision.error());
    GatedRun out;
    // Taken before the gate, so a blocked operation has a start time for its record too.
    out.started_at = NowString();
    const policy::GateOutcome gate = policy::RiskGate(*decision, op.confirm_risk);
    // The risk is moved out only after RiskGate has read the decision, and before the early
    // returns, so blocked and unprepared outcomes carry it as well.
    out.risk = std::move(decision->risk);
    if (gate != policy::GateOutcome::kRun) {
        out.outcome = BlockedOutcome(op.subject, gate);
        return out;
    }
    auto target = op.target();
    // Two layers are checked in turn: the outer error ends the request without an outcome, the
    // inner one becomes a failed outcome that can still be recorded.
    if (!target) return Fail(target.error());
    if (!*target) {
        out.outcome = PrepareFailedOutcome(target->error(), op.prepare_failed_message);
        return out;
    }
    out.outcome = op.run(**target);
    return out;
}

std::int64_t DurationSince(std::string_view startedAt) {
    auto start = ParseRFC3339(startedAt);
    if (!start) return 0;
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now() - *start).count();
    // The system clock can be set back during a run, which would make the difference negative.
    return ms < 0 ? 0 : ms;
}

std::string ServerLabel(std::string_view name, std::string_view host) {
    // Without a host the label is the bare name, avoiding empty brackets: "web" with host "alpha"
    // gives "web (alpha)", with no host "web".
    if (host.empty()) return std::string(name);
    return fmt::format("{} ({})", name, host);
}

void BindToServer(model::CreateOperationLogInput& entry, const model::Server& server) {
    entry.server_id = server.id;
    entry.customer_id = server.customer_id;
    entry.project_id = server.project_id;
    entry.server_label = ServerLabel(server.name, server.host);
}

Result<model::OperationLog> WriteAudit(Service& svc, model::CreateOperationLogInput entry,
                                       const model::CommandRisk& risk, const std::string& startedAt,
                                       const AuditedOutcome& outcome) {
    // The entry is a by-value copy, so these fields do not show up in the caller's own. Finish
    // time and duration are read here, so call this right after the run; later work would be
    // counted in.
    entry.finished_at = NowString();
    entry.duration_ms = DurationSince(startedAt);
    entry.started_at = startedAt;
    entry.status = outcome.AuditStatus();
    entry.risk_level = risk.level;
    entry.exit_code = outcome.exit_code;
    entry.stdout_summary = outcome.stdout_text;
    entry.stderr_summary = outcome.stderr_text;
    // Written even when the caller was cancelled meanwhile: the operation
    // may have reached the server, so its record must not be lost.
    return store::RecordFinishedOperation(Context::Background(), svc.Store(), entry);
}

void RegisterRemoteOperationMethods(MethodTable& t) {
    t.Add<model::SSHExecInput>("ssh.exec", Decoding::Always,
                               [](Service& svc, const Context& ctx, const model::SSHExecInput& in) {
                                   return Wire(ExecSSH(svc, ctx, in));
                               });
    t.Add<model::ServiceOperationInput>("services.operation", Decoding::Always,
                                        [](Service& svc, const Context& ctx, const model::ServiceOperationInput& in) {
                                            return Wire(ExecService(svc, ctx, in));
                                        });
    t.Add<model::SFTPOperationInput>("sftp.operation", Decoding::Always,
                                     [](Service& svc, const Context& ctx, const model::SFTPOperationInput& in) {
                                         return Wire(ExecSFTP(svc, ctx, in));
                                     });
}

}  // namespace halvo::api
