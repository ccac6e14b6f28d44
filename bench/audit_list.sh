#!/usr/bin/env bash
# audit.list on a database of 100,000 operation-log rows: cold start to the
# first reply, unfiltered and filtered, against health.check measured in the
# same run (target: at most 2x), and the query plans of both lists.
# Usage: bench/audit_list.sh [path/to/halvo-core]   (ROWS, RUNS override sizes)
set -euo pipefail
cd "$(dirname "$0")/.."
CORE=$(realpath "${1:-build/bin/halvo-core}")
ROWS=${ROWS:-100000}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
db=$tmp/audit.db

# The core creates and migrates the file; the helper fills it.
HOME=$tmp XDG_CONFIG_HOME=$tmp HALVO_VAULT_DIR=$tmp/vault HALVO_DB=$db "$CORE" </dev/null
t0=$(date +%s.%N)
python3 bench/helpers/audit_list.py seed "$db" "$ROWS"
printf 'seeded %s operation-log rows in %.1f s (%s MiB)\n' "$ROWS" "$(echo "$(date +%s.%N) - $t0" | bc)" \
  "$(( $(stat -c %s "$db") / 1048576 ))"

# The statements ListOperationLogs prepares for these requests (keep in step
# with core/internal/store/audit.cpp).
columns="SELECT o.id, o.actor_type, o.actor_id, o.agent_name, o.task_id, o.server_id, s.name, o.customer_id,
 c.name, o.project_id, p.name, o.operation_type, o.command, o.source_path, o.target_path, o.exit_code,
 o.stdout_summary, o.stderr_summary, o.status, o.risk_level, o.reason, o.started_at, o.finished_at, o.duration_ms"
joins="LEFT JOIN servers s ON s.id = o.server_id LEFT JOIN customers c ON c.id = o.customer_id
 LEFT JOIN projects p ON p.id = o.project_id"
list_sql() {  # where clause
  echo "WITH page AS (SELECT o.rowid AS rid FROM operation_logs o $1 ORDER BY o.started_at DESC LIMIT 100)
$columns FROM page JOIN operation_logs o ON o.rowid = page.rid $joins ORDER BY o.started_at DESC"
}
server=00000000-0000-4000-8000-000000000001
plan_ok=1
check_plan() {  # name, sql, required index
  local out
  out=$(sqlite3 "$db" "EXPLAIN QUERY PLAN $2")
  printf '%s:\n%s\n' "$1" "$out"
  if ! grep -q "$3" <<<"$out"; then
    echo "  !! plan does not use $3"
    plan_ok=0
  fi
}
echo "query plans:"
check_plan "unfiltered" "$(list_sql "")" "COVERING INDEX idx_operation_logs_server_time"
check_plan "server_id + status" "$(list_sql "WHERE o.server_id = '$server' AND o.status = 'success'")" \
  "INDEX idx_operation_logs_server_time (server_id=?)"
[ "$plan_ok" = 1 ] && echo "plans use the schema's indexes: PASS" || echo "plans use the schema's indexes: FAIL"

python3 bench/helpers/audit_list.py time "$CORE" "$db"
