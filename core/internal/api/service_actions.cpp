// services.operation: inspect or change a registered service. The action
// decides the command; every action, inspections included, is audited.
#include <array>

#include "api/audited_ops.h"
#include "api/server_admin.h"
#include "base/text.h"
#include "policy/command.h"
#include "store/inventory.h"

namespace halvo::api {

namespace {

constexpr CommandTexts kServiceTexts{"服务操作执行失败。", "服务操作执行完成。", "服务操作执行完成，退出码 {}。"};

// A name added here also needs a branch in ServiceCommand, or it passes normalization and then
// fails there as unsupported.
constexpr std::array<std::string_view, 7> kServiceActions{"status", "start", "stop", "restart",
                                                          "logs",   "ports", "deploy"};

// A count out of range falls back to 200 instead of being clamped: 2000 stays 2000, but 0 and 2001
// both become 200.
std::int64_t LogLineCount(std::int64_t lines) { return lines >= 1 && lines <= 2000 ? lines : 200; }

Error UnsupportedServiceAction(std::string_view action) {
    return Error::New("unsupported service action " + Quote(action));
}

}  // namespace

// One shared object, used as the cause of the lookup error in FindService, so that callers can
// recognise that case without comparing message texts.
const Error& ErrServiceNotFound() {
    static const Error err = Error::Sentinel("service not found");
    return err;
}

// Matching is exact after trimming: " stop " becomes "stop", while "Stop" is refused. The result
// is an own copy, so it does not depend on the caller's buffer.
Result<std::string> NormalizeServiceAction(std::string_view action) {
    const std::string_view trimmed = TrimSpace(action);
    for (auto a : kServiceActions)
        if (a == trimmed) return std::string(a);
    return Fail(UnsupportedServiceAction(trimmed));
}

// Makes one literal word for a POSIX shell. A single quote cannot be escaped inside single quotes,
// so each one closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
// Empty text becomes '', still one argument.
std::string ShellQuote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    out += '\'';
    return out;
}

// The stored text is a shell command line of its own, so it is trimmed but not quoted. A blank one
// means the action was not set up for this service and fails instead of running nothing.
Result<std::string> RequiredServiceCommand(std::string_view stored, std::string_view action) {
    std::string command = TrimSpaceCopy(stored);
    if (command.empty()) return Failf("service {} command is required", action);
    return command;
}

// Expects an action already normalized, since it compares exactly. The lifecycle actions use
// commands stored with the service; the others are built here, with stored values passed through
// ShellQuote.
Result<std::string> ServiceCommand(std::string_view action, std::int64_t lines, const model::ServiceAsset& service) {
    if (action == "status") return RequiredServiceCommand(service.status_command, action);
    if (action == "start") return RequiredServiceCommand(service.start_command, action);
    if (action == "stop") return RequiredServiceCommand(service.stop_command, action);
    if (action == "restart") return RequiredServiceCommand(service.restart_command, action);
    if (action == "logs") {
        const std::string path = TrimSpaceCopy(service.log_path);
        if (path.empty()) return Fail("service log path is required");
        return fmt::format("tail -n {} {}", LogLineCount(lines), ShellQuote(path));
    }
    if (action == "ports") {
        // Without a port every listening socket is listed; port 8080 gives ss -lntup | grep
        // ':8080'.
        if (service.port <= 0) return std::string("ss -lntup");
        return fmt::format("ss -lntup | grep {}", ShellQuote(fmt::format(":{}", service.port)));
    }
    // This action lists the deploy directory; its command changes nothing on the server.
    if (action == "deploy") {
        const std::string path = TrimSpaceCopy(service.deploy_path);
        if (path.empty()) return Fail("service deploy path is required");
        return fmt::format("ls -lah {}", ShellQuote(path));
    }
    // Reached only when a caller skipped NormalizeServiceAction or the two lists of actions
    // differ.
    return Fail(UnsupportedServiceAction(action));
}

// The command text is assessed first, then the action sets a floor. A stored stop script may look
// harmless by its text, yet stopping a service is rated at least high. The inspecting actions and
// deploy keep the rating of their command.
model::CommandRisk AssessServiceAction(std::string_view action, std::string_view command) {
    model::CommandRisk risk = policy::AssessCommand(command);
    if (action == "stop") return model::EnsureRiskAtLeast(std::move(risk), model::kRiskHigh, true, "service_stop");
    if (action == "start" || action == "restart") {
        return model::EnsureRiskAtLeast(std::move(risk), model::kRiskMedium, false,
                                         "service_" + std::string(action));
    }
    return risk;
}

// A service id alone decides the lookup; server id and name are then not consulted. Without one,
// both of them are required.
Result<model::ServiceAsset> FindService(Service& svc, const Context& ctx, const model::ServiceOperationInput& in) {
    const std::string serviceId = TrimSpaceCopy(in.service_id);
    if (!serviceId.empty()) return store::GetService(ctx, svc.Store(), serviceId);
    const std::string serverId = TrimSpaceCopy(in.server_id);
    if (serverId.empty()) return Fail("server id is required");
    const std::string name = TrimSpaceCopy(in.service_name);
    if (name.empty()) return Fail("service name is required");
    auto services = store::ListServices(ctx, svc.Store(), serverId);
    if (!services) return Fail(services.error());
    // The requested name was trimmed but the stored one is compared as it is, with case counting;
    // the first match is taken.
    for (auto& s : *services) {
        if (s.name == name) return std::move(s);
    }
    return Fail(Error::WithCause("service " + Quote(name) + " not found on server " + Quote(serverId),
                                 ErrServiceNotFound()));
}

// Settles everything that can be decided without connecting. The action is checked before the
// store is read, and a failure here ends the operation before anything is run or audited.
Result<ServicePlan> PlanServiceOperation(Service& svc, const Context& ctx, const model::ServiceOperationInput& in) {
    auto action = NormalizeServiceAction(in.action);
    if (!action) return Fail(action.error());
    auto service = FindService(svc, ctx, in);
    if (!service) return Fail(service.error());
    auto command = ServiceCommand(*action, in.lines, *service);
    if (!command) return Fail(command.error());
    model::CommandRisk risk = AssessServiceAction(*action, *command);
    return ServicePlan{std::move(*action), std::move(*service), std::move(*command), std::move(risk)};
}

Result<model::ServiceOperationResult> ExecService(Service& svc, const Context& ctx,
                                                  const model::ServiceOperationInput& in) {
    // ExecServiceWith lets a caller supply another way to run the command while keeping the same
    // plan, risk gate and audit; this one binds the service's own executor.
    return ExecServiceWith(svc, ctx, ExecutorRunner(svc.SshExecutor()), in);
}

Result<model::ServiceOperationResult> ExecServiceWith(Service& svc, const Context& ctx, const SshRunFn& run,
                                                      const model::ServiceOperationInput& in) {
    auto plan = PlanServiceOperation(svc, ctx, in);
    if (!plan) return Fail(plan.error());
    // These refer into plan, and the lambdas below capture locals by reference, so op must not be
    // kept beyond this call.
    const model::ServiceAsset& service = plan->service;
    const std::string& command = plan->command;

    AuditedOperation op;
    op.assessed = plan->risk;
    op.confirm_risk = in.confirm_risk;
    op.subject = policy::RiskSubject::kServiceOperation;
    op.prepare_failed_message = "准备 SSH 连接失败。";
    // The server is read only once the gate let the action through.
    std::optional<model::Server> server;
    // The outer Result fails when the server record cannot be read; the inner one carries a
    // failure to prepare the SSH target. Keeping them apart lets RunAudited treat them
    // differently.
    op.target = [&]() -> Result<Result<sshx::Target>> {
        auto found = store::GetServer(ctx, svc.Store(), service.server_id);
        if (!found) return Fail(found.error());
        // Kept outside the lambda because FinishService needs the record for the audit entry; it
        // stays empty if the target was never asked for.
        server = std::move(*found);
        return SshTargetForServer(svc, ctx, *server);
    };
    // A failed run is turned into an outcome, not an error, so it still reaches the audit entry
    // and the reply.
    op.run = [&](const sshx::Target& target) {
        return CommandOutcome(run(ctx, target, command, RunnerTimeout(in.timeout_seconds)), kServiceTexts);
    };
    auto gated = RunAudited(op, HighCommandPolicyReader(svc, ctx));
    if (!gated) return Fail(gated.error());
    return FinishService(svc, ctx,
                         ServiceFinishInput{in, service, plan->action, command, std::move(gated->risk),
                                            std::move(gated->started_at), std::move(gated->outcome),
                                            std::move(server)});
}

// The audit entry is written before the result is built, as its id becomes the operation id. If
// that write fails the call fails too, even though the command may already have run.
Result<model::ServiceOperationResult> FinishService(Service& svc, const Context& ctx, const ServiceFinishInput& f) {
    auto entry = AuditEntryFor(f.input);
    entry.server_id = f.service.server_id;
    entry.server_label = f.service.server_name;
    // Without a server record the entry keeps just the id and label known from the service.
    if (f.server) BindToServer(entry, *f.server);
    entry.operation_type = "service." + f.action;
    entry.command = f.command;
    auto log = WriteAudit(svc, std::move(entry), f.risk, f.started_at, f.outcome);
    if (!log) return Fail(log.error());

    model::ServiceOperationResult r;
    r.operation_id = log->id;
    r.server_id = f.service.server_id;
    r.server_name = f.service.server_name;
    r.service_id = f.service.id;
    r.service_name = f.service.name;
    r.action = f.action;
    r.command = f.command;
    r.status = f.outcome.status;
    r.risk = f.risk;
    r.exit_code = f.outcome.exit_code;
    r.stdout_text = f.outcome.stdout_text;
    r.stderr_text = f.outcome.stderr_text;
    r.message = f.outcome.message;
    // Moved last, since log->id is read above.
    r.audit_log = std::move(*log);
    return r;
}

}  // namespace halvo::api
