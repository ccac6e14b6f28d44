CREATE TABLE IF NOT EXISTS agent_memories (
  id TEXT PRIMARY KEY,
  server_id TEXT,
  memory_key TEXT NOT NULL,
  content TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  FOREIGN KEY (server_id) REFERENCES servers(id) ON DELETE CASCADE
);

CREATE UNIQUE INDEX IF NOT EXISTS idx_agent_memories_server_key
  ON agent_memories(server_id, memory_key) WHERE server_id IS NOT NULL;
CREATE UNIQUE INDEX IF NOT EXISTS idx_agent_memories_global_key
  ON agent_memories(memory_key) WHERE server_id IS NULL;
CREATE INDEX IF NOT EXISTS idx_agent_memories_server ON agent_memories(server_id);
