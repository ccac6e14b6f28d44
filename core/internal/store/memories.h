// Agent memories: short facts the agent keeps, global or per server, one
// per (server, key).
#pragma once

#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "model/model.h"
#include "model/operations.h"
#include "store/db.h"

namespace halvo::store {

// An empty server id means a global memory. Replaces the content of an
// existing (server, key) pair, keeping its created_at.
Result<model::AgentMemory> UpsertAgentMemory(const Context& ctx, Store& st, std::string_view serverId,
                                             std::string_view key, std::string_view content);
// Status "deleted", or "missing" when there was nothing to delete (no error).
Result<model::OperationResult> DeleteAgentMemory(const Context& ctx, Store& st, std::string_view serverId,
                                                 std::string_view key);
// Global memories first, then by server id, then by key.
Result<std::vector<model::AgentMemory>> ListAgentMemories(const Context& ctx, Store& st);

}  // namespace halvo::store
