#!/usr/bin/env bash
# The dashboard's server list load (ServerRepository::loadServers, call to
# result, and to the servers page painted offscreen) beside the core alone
# answering the same four request lines from a cold start, on inventories of
# 1,000 and 10,000 servers seeded like servers_list.sh (a customer and a
# project per ten servers, three services each) plus 500 metric snapshots
# and 500 scan jobs. Medians of RUNS (20 by default).
#
# Goals: the load at 1,000 servers within 1.3x the core alone; its cost per
# server above the core alone no worse than linear up to 10,000.
#
# usage: bench/dashboard_load.sh [build folder]
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
core="$build/bin/halvo-core"
bench="$build/bench/dashboard_load_bench"
runs="${RUNS:-20}"
[ -x "$core" ] && [ -x "$bench" ] || { echo "build halvo-core and dashboard_load_bench in $build first" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" HALVO_VAULT_DIR="$work/vault"
export QT_QPA_PLATFORM=offscreen

declare -A alone load painted
for n in 1000 10000; do
    db="$work/inv-$n.db"
    HALVO_DB="$db" "$core" </dev/null  # creates and migrates the file
    python3 "$here/helpers/seed_inventory.py" "$db" "$n"
    python3 "$here/helpers/seed_scans.py" "$db" 500 500
    line="$("$bench" "$core" "$db" "$runs")"
    echo "$line"
    for kv in $line; do
        case "$kv" in
            core_alone=*) alone[$n]="${kv#*=}" ;;
            load=*) load[$n]="${kv#*=}" ;;
            painted=*) painted[$n]="${kv#*=}" ;;
        esac
    done
done

python3 - "${alone[1000]}" "${load[1000]}" "${painted[1000]}" "${alone[10000]}" "${load[10000]}" "${painted[10000]}" "$runs" <<'PY'
import sys
a1, l1, p1, a10, l10, p10, runs = map(float, sys.argv[1:])
print(f"medians of {int(runs)} runs, ms   core alone   load   load+paint")
print(f"  1,000 servers            {a1:9.2f} {l1:7.2f} {p1:9.2f}")
print(f" 10,000 servers            {a10:9.2f} {l10:7.2f} {p10:9.2f}")
ratio = l1 / a1
print(f"load / core alone at 1,000: {ratio:.2f}x (goal <= 1.3x) {'OK' if ratio <= 1.3 else 'MISSED'}")
print(f"load+paint / core alone at 1,000: {p1 / a1:.2f}x")
per1, per10 = (l1 - a1) / 1000 * 1000, (l10 - a10) / 10000 * 1000
pp1, pp10 = (p1 - a1) / 1000 * 1000, (p10 - a10) / 10000 * 1000
print(f"load above the core, per server: {per1:.2f} us at 1,000, {per10:.2f} us at 10,000 "
      f"(growth {per10 / per1 if per1 > 0 else float('nan'):.2f}x; goal <= ~1x, linear)")
print(f"load+paint above the core, per server: {pp1:.2f} us at 1,000, {pp10:.2f} us at 10,000")
PY
