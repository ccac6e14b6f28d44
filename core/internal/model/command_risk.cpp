/*
 * Serialises a command's risk to JSON and merges risks by ranking their levels, so a merge can
 * raise a level but not lower it.
 */
#include "model/command_risk.h"

namespace halvo::model {

Json CommandRiskToJson(const CommandRisk& risk) {
    Json j = Json::object();
    j["level"] = risk.level;
    // Created before the loop, so a risk without matched rules still carries the key, as [].
    j["matched_rules"] = Json::array();
    for (const auto& name : risk.matched_rules) j["matched_rules"].push_back(name);
    j["confirmation_required"] = risk.confirmation_required;
    return j;
}

void to_json(Json& j, const CommandRisk& risk) { j = CommandRiskToJson(risk); }

int RiskRank(std::string_view level) {
    if (level == kRiskHigh) return 3;
    if (level == kRiskMedium) return 2;
    return 1;
}

CommandRisk EnsureRiskAtLeast(CommandRisk risk, std::string_view level, bool require_confirmation,
                              std::string_view rule_name) {
    // Needs a strictly higher rank: "low" against "high" is 1 against 3 and becomes "high", while
    // an unknown level ranks 1 and replaces nothing.
    if (RiskRank(level) > RiskRank(risk.level)) risk.level = level;
    bool listed = false;
    for (const auto& name : risk.matched_rules) listed = listed || name == rule_name;
    if (!listed) risk.matched_rules.emplace_back(rule_name);
    // Runs after the level is raised, so reaching "high" here forces confirmation even when
    // require_confirmation is false.
    risk.confirmation_required = risk.confirmation_required || require_confirmation || risk.level == kRiskHigh;
    return risk;
}

}  // namespace halvo::model
