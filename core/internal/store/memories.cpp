/*
 * Stores short texts under a key, either for one server or, when the server id is blank, for no
 * server in particular. Keys and ids are trimmed before use, and a blank server id is kept as
 * NULL. That is why the statements come in two forms: in SQL, "server_id = ?" does not match NULL.
 */
#include "store/memories.h"

#include "base/ids.h"
#include "base/text.h"
#include "base/timeutil.h"

namespace halvo::store {

namespace {

constexpr std::string_view kSelectMemory =
    "SELECT id, server_id, memory_key, content, created_at, updated_at FROM agent_memories ";

// The indexes follow the column order of kSelectMemory and the field order of AgentMemory, so a
// change to one needs the others changed too.
model::AgentMemory ScanMemory(const Row& r) {
    return model::AgentMemory{r.Text(0), r.Text(1), r.Text(2), r.Text(3), r.Text(4), r.Text(5)};
}

// Expects a server id and key that are already trimmed, as UpsertAgentMemory passes them.
Result<model::AgentMemory> GetAgentMemory(const Context& ctx, Conn& c, const std::string& serverId,
                                          const std::string& key) {
    if (serverId.empty()) {
        return c.QueryRow(ctx, std::string(kSelectMemory) + "WHERE memory_key = ? AND server_id IS NULL", &ScanMemory,
                          key);
    }
    return c.QueryRow(ctx, std::string(kSelectMemory) + "WHERE memory_key = ? AND server_id = ?", &ScanMemory, key,
                      serverId);
}

}  // namespace

Result<model::AgentMemory> UpsertAgentMemory(const Context& ctx, Store& st, std::string_view serverId,
                                             std::string_view key, std::string_view content) {
    const std::string k = TrimSpaceCopy(key);
    const std::string text = TrimSpaceCopy(content);
    if (k.empty()) return Fail("memory key is required");
    if (text.empty()) return Fail("memory content is required");
    const std::string server = TrimSpaceCopy(serverId);
    // Read once, so a new row gets the same created_at and updated_at.
    const std::string now = NowString();
    // Hold the connection from update to read-back so two tasks of this
    // process cannot both miss the row and race on the insert.
    return st.With([&](Conn& c) -> Result<model::AgentMemory> {
        auto changed = server.empty()
                           ? c.Exec(ctx,
                                    "UPDATE agent_memories SET content = ?, updated_at = ? "
                                    "WHERE memory_key = ? AND server_id IS NULL",
                                    text, now, k)
                           : c.Exec(ctx,
                                    "UPDATE agent_memories SET content = ?, updated_at = ? "
                                    "WHERE memory_key = ? AND server_id = ?",
                                    text, now, k, server);
        if (!changed) return Fail(changed.error());
        // An update counts the rows it matches even if the content is the same, so 0 means the key
        // does not exist yet.
        if (*changed == 0) {
            // An empty server id has to go in as NULL, or the IS NULL lookups here would not find
            // the row again.
            auto ins = c.Exec(ctx,
                              "INSERT INTO agent_memories (id, server_id, memory_key, content, created_at, updated_at) "
                              "VALUES (?, ?, ?, ?, ?, ?)",
                              NewUUID(), NullIfEmpty{server}, k, text, now, now);
            if (!ins) return Fail(ins.error());
        }
        // Read back because an updated row keeps its old id and created_at, which are not known
        // here.
        return GetAgentMemory(ctx, c, server, k);
    });
}

Result<model::OperationResult> DeleteAgentMemory(const Context& ctx, Store& st, std::string_view serverId,
                                                 std::string_view key) {
    const std::string k = TrimSpaceCopy(key);
    if (k.empty()) return Fail("memory key is required");
    const std::string server = TrimSpaceCopy(serverId);
    auto deleted = server.empty()
                       ? st.Exec(ctx, "DELETE FROM agent_memories WHERE memory_key = ? AND server_id IS NULL", k)
                       : st.Exec(ctx, "DELETE FROM agent_memories WHERE memory_key = ? AND server_id = ?", k, server);
    if (!deleted) return Fail(deleted.error());
    // Deleting an unknown key succeeds with the status "missing"; it is not an error.
    return model::OperationResult{k, *deleted > 0 ? "deleted" : "missing", ""};
}

Result<std::vector<model::AgentMemory>> ListAgentMemories(const Context& ctx, Store& st) {
    // "server_id IS NULL" is 1 for memories without a server, so DESC puts those first.
    return st.Query(ctx,
                    std::string(kSelectMemory) + "ORDER BY server_id IS NULL DESC, server_id ASC, memory_key ASC",
                    &ScanMemory);
}

}  // namespace halvo::store
