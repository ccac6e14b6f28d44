#!/usr/bin/env bash
# audit.list on a database of 100,000 operation-log rows: cold start to the
# first reply, unfiltered and with the filters the app sends, against
# health.check measured in the same run (target: each at most 2x), and the
# query plans of those lists and of every single filter.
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

echo "query plans:"
python3 bench/helpers/audit_list.py plans "$db" || true

python3 bench/helpers/audit_list.py time "$CORE" "$db"
