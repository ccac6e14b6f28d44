// Agent engine configurations and the records of their requests.
#pragma once

#include <string>
#include <vector>

#include "base/json.h"

namespace halvo::model {

// One stored engine; the API key is never part of it, only has_key.
struct AgentEngineConfig {
    std::string id{};
    std::string label{};
    std::string type{};
    std::string protocol{};
    std::string base_url{};
    std::string model{};
    std::string cli_path{};
    // Tells a client that a key exists without showing it.
    bool has_key = false;
    static void Read(FieldReader& r, AgentEngineConfig& c);
};
Json ToJson(const AgentEngineConfig& c);

// Carries the key itself where the stored engine has only a flag. It has a Read and no ToJson, so
// it travels inward only.
struct SetAgentEngineInput {
    std::string id{};
    std::string label{};
    std::string type{};
    std::string protocol{};
    std::string base_url{};
    std::string model{};
    std::string cli_path{};
    std::string api_key{};
    static void Read(FieldReader& r, SetAgentEngineInput& in);
};

struct AgentEngineIDInput {
    std::string id{};
    static void Read(FieldReader& r, AgentEngineIDInput& in);
};

struct AgentEngineListResult {
    std::vector<AgentEngineConfig> engines{};
    // Written as it stands; ToJson does not check that an engine in the list has this id.
    std::string active_id{};
};
Json ToJson(const AgentEngineListResult& r);

struct AgentEngineTestResult {
    bool ok = false;
    // Sent even when empty, whatever ok says.
    std::string message{};
};
Json ToJson(const AgentEngineTestResult& r);

struct DiscoveredCLI {
    std::string name{};
    std::string path{};
    std::string version{};
    std::string kind{};
};
Json ToJson(const DiscoveredCLI& d);

// Wraps the list in an object, so other fields can be added later without changing the shape of
// the reply.
struct DiscoverLocalResult {
    std::vector<DiscoveredCLI> discovered{};
};
Json ToJson(const DiscoverLocalResult& r);

}  // namespace halvo::model
