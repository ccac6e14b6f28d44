/*
 * Turns an assessed risk and the stored policy setting into a decision, then into an outcome and a
 * message for the user. PassRiskGate chains the steps: the reader overload of
 * ApplyHighCommandPolicy fetches the setting, the string overload adjusts confirmation and
 * blocking, RiskGate weighs the result against confirm_risk, and RiskBlockedMessage words the
 * refusal. No state is kept between calls, and the level itself stays as assessed.
 */
#include "policy/risk_gate.h"

#include "base/text.h"

namespace halvo::policy {

std::string HighCommandPolicy(std::string_view stored_value) {
    const std::string_view v = TrimSpace(stored_value);
    if (v == kPolicyConfirm || v == kPolicyAuditOnly || v == kPolicyBlock) return std::string(v);
    return std::string(kPolicyConfirm);
}

bool NeedsHighCommandPolicy(const model::CommandRisk& risk) { return risk.level == model::kRiskHigh; }

PolicyDecision ApplyHighCommandPolicy(model::CommandRisk risk, std::string_view stored_value) {
    PolicyDecision d{std::move(risk), false};
    // Test d.risk, not the parameter, which the line above has moved from.
    if (!NeedsHighCommandPolicy(d.risk)) return d;
    const std::string policy = HighCommandPolicy(stored_value);
    if (policy == kPolicyBlock) {
        d.risk.confirmation_required = true;
        d.blocked = true;
    } else if (policy == kPolicyAuditOnly) {
        d.risk.confirmation_required = false;
    } else {
        d.risk.confirmation_required = true;
    }
    return d;
}

Result<PolicyDecision> ApplyHighCommandPolicy(model::CommandRisk risk, const PolicyValueReader& read_stored_value) {
    // Leave before the read, so that a store failure cannot stop an operation of lower risk.
    if (!NeedsHighCommandPolicy(risk)) return PolicyDecision{std::move(risk), false};
    auto value = read_stored_value();
    if (!value) return Fail(value.error());
    return ApplyHighCommandPolicy(std::move(risk), *value);
}

GateOutcome RiskGate(const PolicyDecision& decision, bool confirm_risk) {
    // The block policy also sets confirmation_required, so it must be tested first; otherwise an
    // unconfirmed blocked command would report kConfirmationMissing.
    if (decision.blocked) return GateOutcome::kBlockedByPolicy;
    if (decision.risk.confirmation_required && !confirm_risk) return GateOutcome::kConfirmationMissing;
    return GateOutcome::kRun;
}

std::string_view RiskSubjectText(RiskSubject subject) {
    switch (subject) {
        case RiskSubject::kSSHCommand: return "高风险命令";
        case RiskSubject::kServiceOperation: return "高风险服务操作";
        case RiskSubject::kSFTPOperation: return "高风险文件操作";
    }
    // Reached only for a value outside the enumeration, such as a cast integer.
    return "高风险命令";
}

std::string RiskBlockedMessage(RiskSubject subject, bool blocked_by_policy) {
    std::string out(RiskSubjectText(subject));
    out += blocked_by_policy ? "已被当前策略阻断。" : "已拦截；使用 confirm_risk 明确确认后才允许继续。";
    return out;
}

std::string RiskBlockedMessage(RiskSubject subject, GateOutcome outcome) {
    if (outcome == GateOutcome::kRun) return {};
    return RiskBlockedMessage(subject, outcome == GateOutcome::kBlockedByPolicy);
}

Result<GateResult> PassRiskGate(model::CommandRisk assessed, bool confirm_risk, RiskSubject subject,
                                const PolicyValueReader& read_stored_value) {
    auto decision = ApplyHighCommandPolicy(std::move(assessed), read_stored_value);
    if (!decision) return Fail(decision.error());
    GateResult r;
    r.outcome = RiskGate(*decision, confirm_risk);
    r.message = RiskBlockedMessage(subject, r.outcome);
    // Move the risk out last, since RiskGate above still reads it from the decision.
    r.risk = std::move(decision->risk);
    return r;
}

}  // namespace halvo::policy
