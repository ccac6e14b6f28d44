#!/usr/bin/env bash
# The servers page on 1,000 servers seeded like dashboard_load.sh (a customer
# and a project per ten servers, three services each, 500 metric snapshots
# and 500 scan jobs), offscreen: the load to the first paint of the cards
# beside loadServers alone, a search keystroke and a jump to the end of the
# grid, each to the repaint, and the card widgets alive. Medians of RUNS (10
# by default).
#
# Goals: first paint within 1.5x the load alone; keystroke and scroll under
# 16 ms; the cards alive about one screenful, not 1,000.
#
# usage: bench/servers_page.sh [build folder]
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
core="$build/bin/halvo-core"
bench="$build/bench/servers_page_bench"
runs="${RUNS:-10}"
[ -x "$core" ] && [ -x "$bench" ] || { echo "build halvo-core and servers_page_bench in $build first" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" HALVO_VAULT_DIR="$work/vault"
export QT_QPA_PLATFORM=offscreen

db="$work/inv.db"
HALVO_DB="$db" "$core" </dev/null  # creates and migrates the file
python3 "$here/helpers/seed_inventory.py" "$db" 1000
python3 "$here/helpers/seed_scans.py" "$db" 500 500
line="$("$bench" "$core" "$db" "$runs")"
echo "$line"
declare -A v
for kv in $line; do v[${kv%%=*}]="${kv#*=}"; done

python3 - "${v[load]}" "${v[first_paint]}" "${v[keystroke]}" "${v[scroll]}" "${v[cards_alive]}" "$runs" <<'PY'
import sys
load, paint, key, scroll, cards, runs = map(float, sys.argv[1:])
ok = lambda good: "OK" if good else "MISSED"
print(f"medians of {int(runs)} runs, 1,000 servers")
print(f"  loadServers alone      {load:8.2f} ms")
print(f"  load to first paint    {paint:8.2f} ms  ratio {paint / load:.2f}x (goal <= 1.5x) {ok(paint / load <= 1.5)}")
print(f"  search keystroke       {key:8.2f} ms  (goal < 16 ms) {ok(key < 16)}")
print(f"  jump to the grid's end {scroll:8.2f} ms  (goal < 16 ms) {ok(scroll < 16)}")
print(f"  card widgets alive     {int(cards):8d}     (one screenful, not 1,000) {ok(cards < 40)}")
PY
