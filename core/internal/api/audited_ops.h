// The shape every audited remote operation shares (ssh.exec,
// services.operation, sftp.operation):
//
//   check the input, look up the record          (the operation)
//   assess the risk                              (the operation)
//   apply the high-command policy, startedAt,
//   the gate, the target, the run                (RunAudited)
//   one audit record                             (WriteAudit; ssh.exec skips
//                                                 it for read-only commands)
//
// A blocked operation ends before the target is built: it reads no secret
// and touches no network. Blocked and failed runs are outcomes, not errors;
// only the operation's own checks, an unreadable setting, the step that
// must find the server and a failed audit write fail the request.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "policy/risk_gate.h"
#include "api/service.h"
#include "base/context.h"
#include "base/error.h"
#include "model/command_risk.h"
#include "model/inventory.h"
#include "model/operations.h"
#include "model/remote_ops.h"
#include "sftpx/sftpx.h"
#include "sshx/sshx.h"

namespace halvo::api {

// How a command runs on a target: the service's SSH executor for requests;
// the agent's pooled connection for agent steps.
using SshRunFn = std::function<sshx::ExecOutcome(const Context& ctx, const sshx::Target& target,
                                                 const std::string& command, int timeoutSeconds)>;

// A runner over an executor, which must outlive it.
SshRunFn ExecutorRunner(const sshx::Executor& executor);

// Time-outs arrive as 64-bit numbers; the runners take an int. Huge values
// are capped, zero and negative ones are left for the runner's default.
int RunnerTimeout(std::int64_t seconds);

// Reads risk.high_command_policy from the application settings (its default
// when never stored).
policy::PolicyValueReader HighCommandPolicyReader(Service& svc, const Context& ctx);

// How an operation ended, before its audit record.
struct AuditedOutcome {
    std::string status;      // "success", "failed" or "blocked"
    std::string log_status;  // the audit status when it differs; else empty
    std::optional<std::int64_t> exit_code;
    std::string stdout_text;
    std::string stderr_text;
    std::string message;

    const std::string& AuditStatus() const { return log_status.empty() ? status : log_status; }
};

// The gate refused the operation.
AuditedOutcome BlockedOutcome(policy::RiskSubject subject, policy::GateOutcome gate);
// The target could not be built (no credentials, unreadable secret).
AuditedOutcome PrepareFailedOutcome(const Error& err, std::string_view message);

// The texts of a command run's outcome; done_with_code takes the exit code as {}.
struct CommandTexts {
    std::string_view failed;
    std::string_view done;
    std::string_view done_with_code;
};
// An error fails it (stderr falls back to the error's text) and leaves the
// exit code absent; otherwise exit 0 succeeds and any other code fails.
AuditedOutcome CommandOutcome(const sshx::ExecOutcome& run, const CommandTexts& texts);

// The step after the gate that reads what the run needs. An outer error
// fails the request; an inner one ends as the "cannot prepare" outcome.
using TargetStep = std::function<Result<Result<sshx::Target>>()>;
using RunStep = std::function<AuditedOutcome(const sshx::Target&)>;

struct AuditedOperation {
    model::CommandRisk assessed;
    bool confirm_risk = false;
    policy::RiskSubject subject = policy::RiskSubject::kSSHCommand;
    std::string_view prepare_failed_message;
    TargetStep target;
    RunStep run;
};

struct GatedRun {
    model::CommandRisk risk;  // after the high-command policy: reported and recorded
    std::string started_at;
    AuditedOutcome outcome;
};

// The policy, startedAt, the gate, the target and the run.
Result<GatedRun> RunAudited(const AuditedOperation& op, const policy::PolicyValueReader& readPolicy);

// Whole milliseconds from startedAt to now; never negative, 0 when
// startedAt does not parse.
std::int64_t DurationSince(std::string_view startedAt);

// The audit fields every audited input carries, copied as given.
template <class In>
model::CreateOperationLogInput AuditEntryFor(const In& in) {
    model::CreateOperationLogInput e;
    e.actor_type = in.actor_type;
    e.actor_id = in.actor_id;
    e.agent_name = in.agent_name;
    e.task_id = in.task_id;
    e.reason = in.reason;
    return e;
}

// "name (host)": where an operation ran, kept in its audit record in case
// the server is deleted while the operation runs.
std::string ServerLabel(std::string_view name, std::string_view host);
// Binds the entry to the server as read before the run: id, placement and
// label, so the record can be written whatever happens to it meanwhile.
void BindToServer(model::CreateOperationLogInput& entry, const model::Server& server);

// Completes the entry with the outcome (audit status, exit code, output
// summaries), the risk level and the times, and writes it, also after the
// caller's context has ended. Its error fails the request even though the
// operation has run.
Result<model::OperationLog> WriteAudit(Service& svc, model::CreateOperationLogInput entry,
                                       const model::CommandRisk& risk, const std::string& startedAt,
                                       const AuditedOutcome& outcome);

// ---- ssh.exec ----

// ssh.exec: ExecSSHWith over the service's SSH executor.
Result<model::SSHExecResult> ExecSSH(Service& svc, const Context& ctx, const model::SSHExecInput& in);
// The whole operation with the way the command runs as a parameter; the
// agent passes its pooled connection here.
Result<model::SSHExecResult> ExecSSHWith(Service& svc, const Context& ctx, const SshRunFn& run,
                                         const model::SSHExecInput& in);

struct SSHFinishInput {
    const model::SSHExecInput& input;
    const model::Server& server;
    std::string command;  // trimmed
    model::CommandRisk risk;
    std::string started_at;
    AuditedOutcome outcome;
};
// The audit record (none for a read-only command, whatever the outcome) and
// the result.
Result<model::SSHExecResult> FinishSSH(Service& svc, const Context& ctx, const SSHFinishInput& f);

// ---- services.operation ----

Result<model::ServiceOperationResult> ExecService(Service& svc, const Context& ctx,
                                                  const model::ServiceOperationInput& in);
Result<model::ServiceOperationResult> ExecServiceWith(Service& svc, const Context& ctx, const SshRunFn& run,
                                                      const model::ServiceOperationInput& in);
// By id when one is given; else by exact name among the server's services.
// The agent calls it first to learn the service's server. A name not found
// is ErrServiceNotFound (an unknown id is the store's no-rows error).
Result<model::ServiceAsset> FindService(Service& svc, const Context& ctx, const model::ServiceOperationInput& in);
const Error& ErrServiceNotFound();
// The action as services.operation takes it: trimmed, exact, one of the
// seven; else "unsupported service action %q".
Result<std::string> NormalizeServiceAction(std::string_view action);

// Everything services.operation decides before its gate: the action, the
// service, the command it sends and that command's risk (before the
// high-command policy). The agent's step description reads the same plan,
// so what the user approves is what runs.
struct ServicePlan {
    std::string action;
    model::ServiceAsset service;
    std::string command;
    model::CommandRisk risk;
};
Result<ServicePlan> PlanServiceOperation(Service& svc, const Context& ctx, const model::ServiceOperationInput& in);
// The shell command of an action on a service.
Result<std::string> ServiceCommand(std::string_view action, std::int64_t lines, const model::ServiceAsset& service);
Result<std::string> RequiredServiceCommand(std::string_view stored, std::string_view action);
model::CommandRisk AssessServiceAction(std::string_view action, std::string_view command);
// One word for a POSIX shell, whatever the text holds.
std::string ShellQuote(std::string_view text);

struct ServiceFinishInput {
    const model::ServiceOperationInput& input;
    const model::ServiceAsset& service;
    std::string action;
    std::string command;
    model::CommandRisk risk;
    std::string started_at;
    AuditedOutcome outcome;
    std::optional<model::Server> server{};  // as read before the run; absent when the gate stopped it
};
Result<model::ServiceOperationResult> FinishService(Service& svc, const Context& ctx, const ServiceFinishInput& f);

// ---- sftp.operation ----

// sftp.operation; also the agent's entry (it runs on the SFTP executor).
Result<model::SFTPOperationResult> ExecSFTP(Service& svc, const Context& ctx, const model::SFTPOperationInput& in);

struct SFTPPathPair {
    std::string source;
    std::string target;
};
// The audited source and target paths of an operation, trimmed.
Result<SFTPPathPair> SFTPPaths(const model::SFTPOperationInput& in);
// The operation as sftp.operation takes it: trimmed, exact, one of the six;
// else "sftp operation is required" or "unsupported sftp operation %q".
Result<std::string> NormalizeSFTPOperation(std::string_view operation);

// Everything sftp.operation checks before its gate, in its order: the
// server id, the operation, the server, the paths. The agent's step
// description reads the same plan.
struct SFTPPlan {
    std::string operation;
    model::Server server;
    SFTPPathPair paths;
};
Result<SFTPPlan> PlanSFTPOperation(Service& svc, const Context& ctx, const model::SFTPOperationInput& in);
model::CommandRisk AssessSFTPOperation(std::string_view operation);
// Pushes each progress report as an sftp.progress event, on the transfer's
// thread, so the events leave before the reply.
sftpx::ProgressFunc SFTPProgressSink(Service& svc, std::string serverId, std::string serverName);

struct SFTPFinishInput {
    const model::SFTPOperationInput& input;
    const model::Server& server;
    std::string operation;
    std::string source_path;
    std::string target_path;
    model::CommandRisk risk;
    std::string started_at;
    AuditedOutcome outcome;
    std::vector<model::SFTPFileEntry> entries;
};
Result<model::SFTPOperationResult> FinishSFTP(Service& svc, const Context& ctx, const SFTPFinishInput& f);

// ssh.exec, services.operation and sftp.operation.
void RegisterRemoteOperationMethods(MethodTable& t);

}  // namespace halvo::api
