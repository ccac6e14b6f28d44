/*
 * Converts agent session requests, summaries and transcript lines between records and JSON. A
 * transcript event goes both ways: ToJson leaves out what is empty, and ReadAgentSessionEvent
 * accepts such a line again, so the two must name the same fields.
 */
#include "model/agent_sessions.h"

namespace halvo::model {

void StartAgentSessionInput::Read(FieldReader& r, StartAgentSessionInput& in) { r.Text("title", in.title); }

void AgentSessionIDInput::Read(FieldReader& r, AgentSessionIDInput& in) { r.Text("session_id", in.session_id); }

void AgentMessageInput::Read(FieldReader& r, AgentMessageInput& in) {
    r.Text("session_id", in.session_id);
    r.Text("text", in.text);
}

Json ToJson(const AgentMessageAck& r) { return Json{{"session_id", r.session_id}, {"status", r.status}}; }

void AgentStepConfirmInput::Read(FieldReader& r, AgentStepConfirmInput& in) {
    r.Text("session_id", in.session_id);
    r.Text("step_id", in.step_id);
    r.Bool("approved", in.approved);
    r.Bool("confirm_risk", in.confirm_risk);
}

Json ToJson(const AgentSessionInfo& r) {
    Json j = Json::object();
    j["session_id"] = r.session_id;
    j["title"] = r.title;
    j["updated_at"] = r.updated_at;
    j["message_count"] = r.message_count;
    return j;
}

Json ToJson(const AgentSessionEvent& r) {
    Json j = Json::object();
    j["seq"] = r.seq;
    j["type"] = r.type;
    PutOmitEmpty(j, "role", r.role);
    PutOmitEmpty(j, "text", r.text);
    PutOmitEmpty(j, "tool", r.tool);
    // The detour through nlohmann::json sorts the keys: {"b":1,"a":2} is written as {"a":2,"b":1}.
    // Null arguments fail the first test.
    if (r.arguments.is_object() && !r.arguments.empty()) j["arguments"] = Json(nlohmann::json(r.arguments));
    PutOmitEmpty(j, "step_id", r.step_id);
    PutOmitEmpty(j, "status", r.status);
    PutOmitEmpty(j, "content", r.content);
    PutOmitEmpty(j, "risk_level", r.risk_level);
    // Like seq and type, written even when empty.
    j["at"] = r.at;
    return j;
}

std::optional<AgentSessionEvent> ReadAgentSessionEvent(const Json& line) {
    if (!line.is_object()) return std::nullopt;
    AgentSessionEvent ev;
    FieldReader r(&line);
    r.Int("seq", ev.seq);
    r.Text("type", ev.type);
    r.Text("role", ev.role);
    r.Text("text", ev.text);
    r.Text("tool", ev.tool);
    r.Text("step_id", ev.step_id);
    r.Text("status", ev.status);
    r.Text("content", ev.content);
    r.Text("risk_level", ev.risk_level);
    r.Text("at", ev.at);
    // One check covers all the reads above, since the reader remembers a failure.
    if (!r.ok()) return std::nullopt;
    // Absent and null both leave the arguments null. An empty object is accepted here, but is
    // dropped when the event is written again.
    if (auto it = line.find("arguments"); it != line.end() && !it->is_null()) {
        if (!it->is_object()) return std::nullopt;
        ev.arguments = Json(nlohmann::json(*it));  // a map: keys ascending, as they are written
    }
    return ev;
}

}  // namespace halvo::model
