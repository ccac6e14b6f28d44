#!/usr/bin/env bash
# The audit page offscreen on 100,000 operation-log rows (seeded as
# audit_list.sh does): creation to the first paint of its 100 cards beside a
# bare client's core start and audit.list (target: 1.5x, or floor + 50 ms);
# a keystroke and a dropdown choice to the repaint beside the filter alone
# (target: median 16 ms, p95 33 ms); peak RSS.
# Usage: bench/audit_page.sh [build dir]   (ROWS, RUNS, EDITS override sizes)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
if ! cmake --build "$build" --target audit_page_bench halvo-core >/dev/null 2>&1; then
  echo "skipped: $build has no desktop app (configure with -DHALVO_BUILD_DESKTOP=ON)"
  exit 0
fi
ROWS=${ROWS:-100000}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/run" && chmod 700 "$tmp/run"
export HOME=$tmp XDG_CONFIG_HOME=$tmp XDG_RUNTIME_DIR=$tmp/run HALVO_VAULT_DIR=$tmp/vault HALVO_DB=$tmp/audit.db
export QT_QPA_PLATFORM=offscreen HALVO_CORE_BIN=$(realpath "$build/bin/halvo-core")
"$HALVO_CORE_BIN" </dev/null
python3 bench/helpers/audit_list.py seed "$HALVO_DB" "$ROWS"
echo "seeded $ROWS operation-log rows"
"$build/bench/audit_page_bench" "${RUNS:-20}" "${EDITS:-50}"
