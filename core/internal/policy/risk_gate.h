// The high-command policy and the risk gate.
//
// Pure functions: the caller reads `risk.high_command_policy` from the store
// and hands its value in. The audited operations (SSH commands, service
// actions, SFTP operations) call, in this order and before they read a
// secret or open a connection:
//
//   1. policy::AssessCommand (or their own risk table, raised with
//      model::EnsureRiskAtLeast);
//   2. ApplyHighCommandPolicy(risk, reader): reads the setting only for a
//      high risk; its error fails the operation (return it);
//   3. take startedAt;
//   4. RiskGate(decision, confirm_risk): anything but kRun ends the operation
//      as a "blocked" result whose message is RiskBlockedMessage(subject,
//      outcome), stderr kRiskBlockedStderr, audit status "failed".
//
// PassRiskGate does 2 and 4 in one call for callers that need no startedAt
// in between.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "policy/command.h"

namespace halvo::policy {

inline constexpr std::string_view kHighCommandPolicyKey = "risk.high_command_policy";
inline constexpr std::string_view kPolicyConfirm = "confirm";
inline constexpr std::string_view kPolicyAuditOnly = "audit_only";
inline constexpr std::string_view kPolicyBlock = "block";

// The `stderr` of every blocked outcome.
inline constexpr std::string_view kRiskBlockedStderr = "risk confirmation required";

// highCommandPolicy, steps 2 and 3: the stored value trimmed of Unicode white
// space when it is exactly "confirm", "audit_only" or "block"; "confirm" in
// every other case (pass "" for a missing setting). " block " is "block";
// "Block" is "confirm".
std::string HighCommandPolicy(std::string_view stored_value);

// Supplies the stored value of risk.high_command_policy ("" when there is no
// such setting), or the store's error when the settings cannot be read.
using PolicyValueReader = std::function<Result<std::string>()>;

struct PolicyDecision {
    model::CommandRisk risk;  // the adjusted risk: the one reported and recorded
    bool blocked = false;     // the policy "block" refused a high risk
};

// True when the policy applies to the risk: its level is "high".
bool NeedsHighCommandPolicy(const model::CommandRisk& risk);

// applyHighCommandPolicy with the stored value already read. A level other
// than "high" comes back unchanged and not blocked; "block" requires
// confirmation and blocks; "audit_only" lifts confirmation; "confirm"
// requires it.
PolicyDecision ApplyHighCommandPolicy(model::CommandRisk risk, std::string_view stored_value);

// applyHighCommandPolicy: the reader is called only for a high risk (the
// setting is read again for every high-risk operation); its error is
// returned and the operation fails with it.
Result<PolicyDecision> ApplyHighCommandPolicy(model::CommandRisk risk, const PolicyValueReader& read_stored_value);

enum class GateOutcome {
    kRun,                  // may run
    kBlockedByPolicy,      // the policy blocked it, whatever confirm_risk says
    kConfirmationMissing,  // confirmation required and confirm_risk false
};

// The risk gate, the same for SSH commands, service operations and SFTP
// operations.
GateOutcome RiskGate(const PolicyDecision& decision, bool confirm_risk);

// The subject of riskBlockedMessage depends on the kind of operation only,
// not on its level.
enum class RiskSubject {
    kSSHCommand,        // "高风险命令"
    kServiceOperation,  // "高风险服务操作"
    kSFTPOperation,     // "高风险文件操作"
};
std::string_view RiskSubjectText(RiskSubject subject);

// riskBlockedMessage: the subject followed directly by the reason.
std::string RiskBlockedMessage(RiskSubject subject, bool blocked_by_policy);
// The same for a gate outcome; "" for kRun.
std::string RiskBlockedMessage(RiskSubject subject, GateOutcome outcome);

struct GateResult {
    model::CommandRisk risk;  // after the high-command policy
    GateOutcome outcome = GateOutcome::kRun;
    std::string message;  // RiskBlockedMessage; "" when the operation may run
    bool runs() const { return outcome == GateOutcome::kRun; }
};

// ApplyHighCommandPolicy then RiskGate: the single call before the target.
Result<GateResult> PassRiskGate(model::CommandRisk assessed, bool confirm_risk, RiskSubject subject,
                                const PolicyValueReader& read_stored_value);

}  // namespace halvo::policy
