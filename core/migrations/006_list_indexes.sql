-- Indexes only: lists read in the order the core sends them, without a sort
-- of the whole table. The servers list goes by name; the operation log goes
-- newest first, unfiltered, by any one of its filter columns, and by status
-- and risk level together (the failed high-risk operations).
CREATE INDEX IF NOT EXISTS idx_servers_name ON servers(name);
CREATE INDEX IF NOT EXISTS idx_operation_logs_time ON operation_logs(started_at DESC);
CREATE INDEX IF NOT EXISTS idx_operation_logs_customer_time ON operation_logs(customer_id, started_at DESC);
CREATE INDEX IF NOT EXISTS idx_operation_logs_project_time ON operation_logs(project_id, started_at DESC);
CREATE INDEX IF NOT EXISTS idx_operation_logs_actor_type_time ON operation_logs(actor_type, started_at DESC);
CREATE INDEX IF NOT EXISTS idx_operation_logs_actor_id_time ON operation_logs(actor_id, started_at DESC);
CREATE INDEX IF NOT EXISTS idx_operation_logs_agent_time ON operation_logs(agent_name, started_at DESC);
CREATE INDEX IF NOT EXISTS idx_operation_logs_task_time ON operation_logs(task_id, started_at DESC);
CREATE INDEX IF NOT EXISTS idx_operation_logs_operation_time ON operation_logs(operation_type, started_at DESC);
CREATE INDEX IF NOT EXISTS idx_operation_logs_status_time ON operation_logs(status, started_at DESC);
CREATE INDEX IF NOT EXISTS idx_operation_logs_status_risk_time ON operation_logs(status, risk_level, started_at DESC);
CREATE INDEX IF NOT EXISTS idx_operation_logs_risk_time ON operation_logs(risk_level, started_at DESC);
