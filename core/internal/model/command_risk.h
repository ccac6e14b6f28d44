// The risk record of a command or operation, as the policy reports it and
// the audit log and the agent's tool descriptions carry it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace halvo::model {

inline constexpr std::string_view kRiskLow = "low";
inline constexpr std::string_view kRiskMedium = "medium";
inline constexpr std::string_view kRiskHigh = "high";

// The risk of a command or operation. JSON keys, in this order: `level`,
// `matched_rules` (an empty list, never null), `confirmation_required`.
struct CommandRisk {
    std::string level{kRiskLow};
    std::vector<std::string> matched_rules;
    bool confirmation_required = false;

    friend bool operator==(const CommandRisk&, const CommandRisk&) = default;
};

Json CommandRiskToJson(const CommandRisk& risk);
void to_json(Json& j, const CommandRisk& risk);  // lets `Json j = risk;` work

// riskRank: "high" 3, "medium" 2, any other text (including "low") 1.
int RiskRank(std::string_view level);

// ensureRiskAtLeast: the higher-ranking level (the risk's own text on equal
// rank), `rule_name` appended unless already listed, confirmation required
// when it was, when asked for, or when the new level is "high".
CommandRisk EnsureRiskAtLeast(CommandRisk risk, std::string_view level, bool require_confirmation,
                              std::string_view rule_name);

}  // namespace halvo::model
