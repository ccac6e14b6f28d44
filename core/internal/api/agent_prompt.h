// What the agent shows the chat model: the tool catalogue and the system
// prompt with the server inventory and the agent's memories.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "agent/records.h"
#include "base/context.h"
#include "base/error.h"
#include "model/operations.h"
#include "store/db.h"

namespace halvo::api {

class MethodTable;

// The nineteen tools, freshly built on every call: callers may keep or
// change their copy.
std::vector<agent::ToolSpec> AgentToolSpecs();

// The fixed instructions, the server list and the memories. Never fails: a
// store error reads as an empty inventory or leaves the memories out.
std::string BuildAgentSystem(const Context& ctx, store::Store& st);
// Appends the memory section (nothing when there are no memories). `names`
// maps server ids to display names; absent or missing entries read as a
// server that is gone.
void AppendAgentMemories(const Context& ctx, store::Store& st, std::string& out,
                         const std::map<std::string, std::string>* names);
// Every memory with its server's display name; the result of agent.memories.list.
Result<std::vector<model::AgentMemoryView>> ListAgentMemoriesWithServer(const Context& ctx, store::Store& st);

void RegisterAgentMemoryMethods(MethodTable& t);

}  // namespace halvo::api
