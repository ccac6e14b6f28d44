// The agent's run loop: a user message starts a run that asks the engine for
// the next step, proposes each tool call, waits for the user where the
// confirmation policy says so, runs the approved calls and feeds the results
// back, round after round. Everything a run does is pushed as `agent.event`
// and written to the session's transcript.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "agent/records.h"
#include "api/agent_run.h"
#include "api/service.h"
#include "base/context.h"
#include "base/error.h"
#include "model/agent_sessions.h"
#include "model/model.h"

namespace halvo::api {

class MethodTable;

inline constexpr std::int64_t kDefaultAgentMaxRounds = 24;
inline constexpr std::int64_t kAgentMaxRoundsLimit = 200;

// Handler of agent.message.send: records the message and starts a run that
// outlives the request.
Result<model::AgentMessageAck> SendAgentMessage(Service& svc, const Context& ctx, const std::string& sessionId,
                                                const std::string& text);
// Handler of agent.step.confirm: hands the decision to the waiting run and
// returns at once.
Result<model::OperationResult> ConfirmAgentStep(Service& svc, const Context& ctx, const std::string& sessionId,
                                                const std::string& stepId, bool approved, bool confirmRisk);
// Handler of agent.session.cancel.
Result<model::OperationResult> CancelAgentSession(Service& svc, const Context& ctx, const std::string& sessionId);

// agent.max_rounds: a decimal whole number (optional sign) from 1 to 200,
// else 24.
std::int64_t AgentMaxRounds(const Context& ctx, Service& svc);
// The rule applied to the raw setting value (nullopt: missing).
std::int64_t ParseAgentMaxRounds(const std::optional<std::string>& raw);

// "step_<n>" from the process-wide counter; the first is step_1.
std::string NextStepID();

// Adds session_id and pushes the payload as agent.event; nothing without a sink.
void EmitAgent(const Service& svc, const std::string& sessionId, agent::JsonMap payload);

// Under "smart", whether a described call runs without asking.
bool AutoApproveAgentStep(std::string_view tool, const AgentToolDescription& desc);

void RegisterAgentLoopMethods(MethodTable& t);

}  // namespace halvo::api
