// Agent engine configurations: the stored list, the active engine, API keys
// in the secret store, engine tests and the scan for local tools.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "agent/engine.h"
#include "api/service.h"
#include "model/agent_engine.h"

namespace halvo::api {

// What engines are built with; empty members take the defaults. The core
// leaves them empty; tests put fakes here.
struct EngineAdapters {
    std::shared_ptr<agent::HTTPDoer> http;
    std::shared_ptr<agent::Runner> runner;
    // A silent chat server or a tool waiting for a login must not hold a
    // request (and so the core's exit) for good.
    std::chrono::milliseconds probe_timeout{30'000};
    std::chrono::milliseconds version_timeout{10'000};
};

// The secret reference of an engine's API key.
std::string EngineKeyRef(const std::string& id);

Result<model::AgentEngineListResult> ListAgentEngines(Service& svc, const Context& ctx);
Result<model::AgentEngineConfig> SetAgentEngine(Service& svc, const Context& ctx, model::SetAgentEngineInput& in);
Result<model::AgentEngineListResult> ActivateAgentEngine(Service& svc, const Context& ctx, const std::string& id);
Result<model::AgentEngineListResult> RemoveAgentEngine(Service& svc, const Context& ctx, const std::string& id);
model::AgentEngineTestResult TestAgentEngine(Service& svc, const Context& ctx, const std::string& id);
model::DiscoverLocalResult ScanLocalEngines(Service& svc, const Context& ctx);

// A ready engine for the stored configuration with this id.
Result<std::unique_ptr<agent::Engine>> BuildEngine(Service& svc, const Context& ctx, const std::string& id);

}  // namespace halvo::api
