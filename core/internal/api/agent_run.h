// The agent's tool calls: what the user is shown before a call runs, and
// the call carried out against the store or a server. Arguments come as the
// model sent them and are not checked against the schema: the readers below
// turn whatever arrives into the field's type, and the operation called
// reports what it rejects.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agent/records.h"
#include "api/service.h"
#include "base/context.h"
#include "base/json.h"
#include "model/command_risk.h"

namespace halvo::api {

// Who the agent is in audit records; its task id is the session id.
inline constexpr std::string_view kAgentActorType = "agent";
inline constexpr std::string_view kAgentName = "HalvoAgent";

struct AgentToolDescription {
    std::string display;
    std::string command;  // empty for most tools
    bool mutating = false;
    model::CommandRisk risk;
    // Why the operation would refuse the call (also on the display); such a
    // step is never run unasked.
    std::string refused;
};

// What the user is shown before a call runs. The remote tools are checked
// and planned by the code of the operation they call (service and server
// looked up, names trimmed as the operation trims them), so the card shows
// what will run. Cannot fail: a lookup that fails makes a refused step.
AgentToolDescription DescribeAgentTool(Service& svc, const Context& ctx, const agent::ToolCall& call);

struct AgentToolOutcome {
    std::string content;  // compact JSON of the result, or the error's text
    bool is_error = false;
};

// Runs the call. Every failure becomes an outcome with the error flag; the
// remote tools also flag a result whose status is not "success".
AgentToolOutcome ExecuteAgentTool(Service& svc, const Context& ctx, const std::string& sessionId, bool confirmRisk,
                                  const agent::ToolCall& call);

// A text as given; a number in its shortest form (exponent form below 1e-4
// and from 1e6); a boolean as "true" or "false"; a list or object as JSON.
// Missing or null: empty.
std::string ArgStr(const agent::ToolCall& call, std::string_view key);
// The non-null elements of a list, each as ArgStr writes it; anything but a
// list gives none.
std::vector<std::string> ArgStrSlice(const agent::ToolCall& call, std::string_view key);
// A number truncated toward zero (clamped to the 64-bit range); 0 for
// anything else.
std::int64_t ArgInt(const agent::ToolCall& call, std::string_view key);
// Only the JSON literal true is true.
bool ArgBool(const agent::ToolCall& call, std::string_view key);
// A JSON number as ArgStr writes it.
std::string FormatToolNumber(double value);
// The compact JSON text, or the fixed text with the writer's error.
std::string JsonContent(const Json& value);

}  // namespace halvo::api
