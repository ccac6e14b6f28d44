/*
 * Maps the agent engine records to and from JSON, field by field. Requests come in through the
 * Read functions, which fill a record in place and leave type errors in the FieldReader for the
 * caller to check. Results go out through the ToJson overloads, where the list results call the
 * overload of their items.
 */
#include "model/agent_engine.h"

namespace halvo::model {

void AgentEngineConfig::Read(FieldReader& r, AgentEngineConfig& c) {
    r.Text("id", c.id);
    r.Text("label", c.label);
    r.Text("type", c.type);
    r.Text("protocol", c.protocol);
    r.Text("base_url", c.base_url);
    r.Text("model", c.model);
    r.Text("cli_path", c.cli_path);
    r.Bool("has_key", c.has_key);
}

Json ToJson(const AgentEngineConfig& c) {
    // Empty texts are written too, so a reader finds all eight keys in every engine.
    return Json{{"id", c.id},           {"label", c.label}, {"type", c.type},         {"protocol", c.protocol},
                {"base_url", c.base_url}, {"model", c.model}, {"cli_path", c.cli_path}, {"has_key", c.has_key}};
}

void SetAgentEngineInput::Read(FieldReader& r, SetAgentEngineInput& in) {
    r.Text("id", in.id);
    r.Text("label", in.label);
    r.Text("type", in.type);
    r.Text("protocol", in.protocol);
    r.Text("base_url", in.base_url);
    r.Text("model", in.model);
    r.Text("cli_path", in.cli_path);
    // The key comes in here only; the engine's ToJson has no field for it.
    r.Text("api_key", in.api_key);
}

void AgentEngineIDInput::Read(FieldReader& r, AgentEngineIDInput& in) { r.Text("id", in.id); }

Json ToJson(const AgentEngineListResult& r) {
    // Starts as an array, so that no engines gives [] and not null.
    Json engines = Json::array();
    for (const auto& e : r.engines) engines.push_back(ToJson(e));
    return Json{{"engines", std::move(engines)}, {"active_id", r.active_id}};
}

Json ToJson(const AgentEngineTestResult& r) { return Json{{"ok", r.ok}, {"message", r.message}}; }

Json ToJson(const DiscoveredCLI& d) {
    return Json{{"name", d.name}, {"path", d.path}, {"version", d.version}, {"kind", d.kind}};
}

Json ToJson(const DiscoverLocalResult& r) {
    Json list = Json::array();
    for (const auto& d : r.discovered) list.push_back(ToJson(d));
    return Json{{"discovered", std::move(list)}};
}

}  // namespace halvo::model
