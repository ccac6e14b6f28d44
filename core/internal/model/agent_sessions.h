// Agent sessions: the requests that start and read them, the session summary
// and one transcript line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"

namespace halvo::model {

struct StartAgentSessionInput {
    std::string title{};

    static void Read(FieldReader& r, StartAgentSessionInput& in);
};

struct AgentSessionIDInput {
    std::string session_id{};

    static void Read(FieldReader& r, AgentSessionIDInput& in);
};

struct AgentMessageInput {
    std::string session_id{};
    std::string text{};

    static void Read(FieldReader& r, AgentMessageInput& in);
};

struct AgentMessageAck {
    std::string session_id{};
    std::string status{};
};
Json ToJson(const AgentMessageAck& r);

struct AgentStepConfirmInput {
    std::string session_id{};
    std::string step_id{};
    bool approved = false;
    bool confirm_risk = false;

    static void Read(FieldReader& r, AgentStepConfirmInput& in);
};

struct AgentSessionInfo {
    std::string session_id{};
    std::string title{};
    std::string updated_at{};
    std::int64_t message_count = 0;
};
Json ToJson(const AgentSessionInfo& r);

// One line of a transcript. Empty texts and an empty or absent arguments
// object are left out of the line.
struct AgentSessionEvent {
    std::int64_t seq = 0;
    std::string type{};
    std::string role{};
    std::string text{};
    std::string tool{};
    Json arguments{};  // an object with its keys ascending, or null
    std::string step_id{};
    std::string status{};
    std::string content{};
    std::string risk_level{};
    std::string at{};
};
Json ToJson(const AgentSessionEvent& r);
// The event of one parsed transcript line; nullopt when the value is not an
// object or a field has the wrong type (such a line does not count).
std::optional<AgentSessionEvent> ReadAgentSessionEvent(const Json& line);

}  // namespace halvo::model
