/*
 * Checks the policy table, the gate and the messages, then the order in which an operation runs
 * them. Fake readers take the place of the settings store: Value hands out a fixed string, Failing
 * an error, and both can count their calls, which shows when the setting is read. The risks come
 * from AssessCommand, so a change to how commands are rated can break expectations here without
 * any change to the gate. FakeRemote records its steps to pin the gate ahead of secrets and
 * connections.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "policy/risk_gate.h"
#include "policy/command.h"

namespace halvo::policy {
namespace {

using policy::AssessCommand;
using model::CommandRisk;

// The counter is captured as a pointer, so the caller's int must outlive the reader; null turns
// counting off. The string is moved into the closure and copied out on each call, so one reader
// can answer repeatedly.
PolicyValueReader Value(std::string v, int* calls = nullptr) {
    return [v = std::move(v), calls]() -> Result<std::string> {
        if (calls) ++*calls;
        return v;
    };
}

PolicyValueReader Failing(int* calls = nullptr) {
    return [calls]() -> Result<std::string> {
        // Count before failing, so that a test can tell a failed read from no read at all.
        if (calls) ++*calls;
        return Fail(Error::New("database is locked"));
    };
}

TEST(HighCommandPolicy, StoredValues) {
    struct Case { std::string stored, want; } cases[] = {
        {"confirm", "confirm"},
        {"audit_only", "audit_only"},
        {"block", "block"},
        {" block ", "block"},
        {"\u3000audit_only\n", "audit_only"},  // trimmed of Unicode white space
        {"Block", "confirm"},                  // case-sensitive: anything else is confirm
        {"BLOCK", "confirm"},
        {"deny", "confirm"},
        {"", "confirm"},                       // missing or empty
        {"block audit_only", "confirm"},
    };
    for (const auto& c : cases) EXPECT_EQ(HighCommandPolicy(c.stored), c.want) << "[" << c.stored << "]";
}

// Commands through AssessCommand, the policy and the gate.
TEST(RiskGate, CommandsUnderEachPolicy) {
    // The pairs that differ only in confirm_risk show that confirming lifts kConfirmationMissing
    // but not kBlockedByPolicy. Under audit_only the same rm runs with confirm_risk false, because
    // the policy has cleared the requirement.
    struct Case {
        std::string command, stored;
        bool confirm_risk;
        GateOutcome want;
        bool confirmation_required;  // after the policy
    } cases[] = {
        {"rm -rf /tmp/x", "confirm", false, GateOutcome::kConfirmationMissing, true},
        {"rm -rf /tmp/x", "confirm", true, GateOutcome::kRun, true},
        {"rm -rf /tmp/x", "block", false, GateOutcome::kBlockedByPolicy, true},
        {"rm -rf /tmp/x", "block", true, GateOutcome::kBlockedByPolicy, true},
        {"rm -rf /tmp/x", " block\t", true, GateOutcome::kBlockedByPolicy, true},
        {"rm -rf /tmp/x", "Block", false, GateOutcome::kConfirmationMissing, true},  // "Block" means confirm
        {"rm -rf /tmp/x", "Block", true, GateOutcome::kRun, true},
        {"rm -rf /tmp/x", "audit_only", false, GateOutcome::kRun, false},
        {"rm -rf /tmp/x", "", false, GateOutcome::kConfirmationMissing, true},
        {"rm -rf /tmp/x", "nonsense", true, GateOutcome::kRun, true},
        {"systemctl restart nginx", "block", false, GateOutcome::kRun, false},  // medium: policy not applied
        {"ls -la", "block", false, GateOutcome::kRun, false},
        {"grep 'drop table' dump.sql", "block", true, GateOutcome::kBlockedByPolicy, true},  // read-only but high
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " / [" + c.stored + "] / confirm_risk=" + (c.confirm_risk ? "true" : "false"));
        auto r = PassRiskGate(AssessCommand(c.command), c.confirm_risk, RiskSubject::kSSHCommand, Value(c.stored));
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->outcome, c.want);
        EXPECT_EQ(r->runs(), c.want == GateOutcome::kRun);
        EXPECT_EQ(r->risk.confirmation_required, c.confirmation_required);
        EXPECT_EQ(r->risk.level, AssessCommand(c.command).level);  // the policy never changes the level
        // The expected text is built from c.want, not from r->outcome, so it does not depend on
        // the gate's own answer.
        EXPECT_EQ(r->message, RiskBlockedMessage(RiskSubject::kSSHCommand, c.want));
    }
}

TEST(ApplyHighCommandPolicy, OnlyHighRisksReadTheSetting) {
    // One counter runs through the whole test, so the expected values build up: 0 after the three
    // low and medium commands, then 1, 2 and 3 as each high-risk call reads once.
    int calls = 0;
    // Low and medium: unchanged, not blocked, no read, so a store failure
    // does not fail them.
    for (const char* cmd : {"ls", "chmod 600 x", "sudo -u app touch x"}) {
        auto d = ApplyHighCommandPolicy(AssessCommand(cmd), Failing(&calls));
        ASSERT_TRUE(d.has_value()) << cmd;
        EXPECT_EQ(d->risk, AssessCommand(cmd));
        EXPECT_FALSE(d->blocked);
    }
    EXPECT_EQ(calls, 0);

    // High: read every time; a failure is returned.
    auto failed = ApplyHighCommandPolicy(AssessCommand("rm -rf /"), Failing(&calls));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "database is locked");
    EXPECT_EQ(calls, 1);
    auto ok = ApplyHighCommandPolicy(AssessCommand("rm -rf /"), Value("audit_only", &calls));
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(ok->risk.confirmation_required);

    // confirm_risk is true here, yet the result is still an error: the failed read ends
    // PassRiskGate before the gate is consulted.
    auto gated = PassRiskGate(AssessCommand("rm -rf /"), true, RiskSubject::kSSHCommand, Failing(&calls));
    ASSERT_FALSE(gated.has_value());
    EXPECT_EQ(calls, 3);
}

TEST(ApplyHighCommandPolicy, ForcedConfirmationOfLowerLevels) {
    // A medium service action that asks for confirmation: the policy leaves
    // it alone ("block" does not block it, "audit_only" does not lift it).
    const CommandRisk medium =
        model::EnsureRiskAtLeast(AssessCommand("systemctl start app"), "medium", true, "service_start");
    // All three policies must give the same result: only the level decides whether the policy
    // applies, and this one is medium even though it requires confirmation.
    for (const char* stored : {"confirm", "audit_only", "block"}) {
        const PolicyDecision d = ApplyHighCommandPolicy(medium, stored);
        EXPECT_FALSE(d.blocked) << stored;
        EXPECT_TRUE(d.risk.confirmation_required) << stored;
        EXPECT_EQ(RiskGate(d, false), GateOutcome::kConfirmationMissing) << stored;
        EXPECT_EQ(RiskGate(d, true), GateOutcome::kRun) << stored;
    }
    // A forced high action under audit_only runs without confirmation.
    const CommandRisk high = model::EnsureRiskAtLeast(AssessCommand("systemctl stop app"), "high", true, "service_stop");
    // The forced risk asks for confirmation; audit_only clears that, so confirm_risk false is
    // enough, while block refuses even with true.
    EXPECT_EQ(RiskGate(ApplyHighCommandPolicy(high, "audit_only"), false), GateOutcome::kRun);
    EXPECT_EQ(RiskGate(ApplyHighCommandPolicy(high, "block"), true), GateOutcome::kBlockedByPolicy);
}

TEST(RiskBlockedMessage, SubjectThenReason) {
    EXPECT_EQ(RiskBlockedMessage(RiskSubject::kSSHCommand, true), "高风险命令已被当前策略阻断。");
    EXPECT_EQ(RiskBlockedMessage(RiskSubject::kSSHCommand, false),
              "高风险命令已拦截；使用 confirm_risk 明确确认后才允许继续。");
    EXPECT_EQ(RiskBlockedMessage(RiskSubject::kServiceOperation, true), "高风险服务操作已被当前策略阻断。");
    EXPECT_EQ(RiskBlockedMessage(RiskSubject::kServiceOperation, false),
              "高风险服务操作已拦截；使用 confirm_risk 明确确认后才允许继续。");
    EXPECT_EQ(RiskBlockedMessage(RiskSubject::kSFTPOperation, GateOutcome::kBlockedByPolicy),
              "高风险文件操作已被当前策略阻断。");
    EXPECT_EQ(RiskBlockedMessage(RiskSubject::kSFTPOperation, GateOutcome::kConfirmationMissing),
              "高风险文件操作已拦截；使用 confirm_risk 明确确认后才允许继续。");
    // An empty message goes with an operation that may run, so there is no refusal text to show by
    // mistake.
    EXPECT_EQ(RiskBlockedMessage(RiskSubject::kSFTPOperation, GateOutcome::kRun), "");
    EXPECT_EQ(kRiskBlockedStderr, "risk confirmation required");
}

// The shape of the audited operations (assess, policy, gate) on fakes:
// the gate decides before any secret is read or connection opened.
struct FakeRemote {
    std::vector<std::string> steps;
    Result<std::string> Exec(const std::string& command, bool confirm_risk, const std::string& stored_policy) {
        steps.push_back("assess");
        // The lambda holds steps and stored_policy by reference and is used only during this call.
        // It runs for a high risk alone, so other commands leave no read-policy step.
        auto gate = PassRiskGate(AssessCommand(command), confirm_risk, RiskSubject::kSSHCommand, [&] {
            steps.push_back("read-policy");
            return Result<std::string>(stored_policy);
        });
        if (!gate) return Fail(gate.error());
        if (!gate->runs()) {
            steps.push_back("blocked");
            return std::string("blocked: ") + gate->message;
        }
        steps.push_back("read-secret");
        steps.push_back("connect");
        return std::string("ran");
    }
};

TEST(RiskGate, RunsBeforeAnySecretReadOrConnection) {
    {
        FakeRemote f;
        ASSERT_EQ(f.Exec("rm -rf /srv", true, "block").value(), "blocked: 高风险命令已被当前策略阻断。");
        // Even with confirm_risk true, block stops the sequence right after the policy read.
        EXPECT_EQ(f.steps, (std::vector<std::string>{"assess", "read-policy", "blocked"}));
    }
    {
        FakeRemote f;
        ASSERT_TRUE(f.Exec("rm -rf /srv", false, "confirm").has_value());
        EXPECT_EQ(f.steps, (std::vector<std::string>{"assess", "read-policy", "blocked"}));
    }
    {
        FakeRemote f;
        ASSERT_EQ(f.Exec("uptime", false, "block").value(), "ran");
        // uptime is not a high risk, so the stored block is not even read: there is no read-policy
        // step.
        EXPECT_EQ(f.steps, (std::vector<std::string>{"assess", "read-secret", "connect"}));
    }
    {
        FakeRemote f;
        ASSERT_EQ(f.Exec("rm -rf /srv", false, "audit_only").value(), "ran");
        // audit_only waives the confirmation, not the read: the setting has to be fetched to learn
        // that it applies.
        EXPECT_EQ(f.steps, (std::vector<std::string>{"assess", "read-policy", "read-secret", "connect"}));
    }
}

}  // namespace
}  // namespace halvo::policy
