#!/usr/bin/env bash
# servers.list from a cold start of halvo-core on inventories of 1,000 and
# 10,000 servers (each with a customer, a project and three services),
# against health.check on the same 1,000-server database.
#
# Each figure is the median wall time from starting the process to reading
# its reply. Goals: servers.list at 1,000 servers within 1.5x health.check;
# the cost per server above health.check no worse than linear up to 10,000.
#
# usage: bench/servers_list.sh [core binary]   (RUNS=31 by default)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
core="${1:-${HALVO_CORE_BIN:-$here/../build/bin/halvo-core}}"
runs="${RUNS:-31}"
[ -x "$core" ] || { echo "no halvo-core at $core (pass its path)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" HALVO_VAULT_DIR="$work/vault"

for n in 1000 10000; do
    HALVO_DB="$work/inv-$n.db" "$core" </dev/null  # creates and migrates the file
    python3 "$here/helpers/seed_inventory.py" "$work/inv-$n.db" "$n"
done

python3 - "$core" "$work" "$runs" <<'PY'
import json, os, statistics, subprocess, sys, time

core, work, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])

def cold(db, method):
    env = dict(os.environ, HALVO_DB=db)
    t0 = time.perf_counter()
    p = subprocess.Popen([core], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    p.stdin.write(json.dumps({"id": 1, "method": method}).encode() + b"\n")
    p.stdin.flush()
    line = p.stdout.readline()
    elapsed = time.perf_counter() - t0
    p.stdin.close()
    p.stdout.read()
    _, _, usage = os.wait4(p.pid, 0)
    p.returncode = 0
    reply = json.loads(line)
    if "result" not in reply:
        sys.exit(f"{method} failed: {line[:200]!r}")
    return elapsed * 1000, (usage.ru_utime + usage.ru_stime) * 1000, reply["result"]

cases = [("health.check", 1000), ("servers.list", 1000), ("servers.list", 10000)]
for method, n in cases:  # warm the page cache and check the replies
    _, _, result = cold(f"{work}/inv-{n}.db", method)
    if method == "servers.list" and len(result) != n:
        sys.exit(f"servers.list returned {len(result)} servers, want {n}")

times = {c: [] for c in cases}
cpu = {c: [] for c in cases}
for _ in range(runs):  # interleaved, so drift hits every case alike
    for method, n in cases:
        wall, used, _ = cold(f"{work}/inv-{n}.db", method)
        times[(method, n)].append(wall)
        cpu[(method, n)].append(used)

med = {c: statistics.median(v) for c, v in times.items()}
cpu_med = {c: statistics.median(v) for c, v in cpu.items()}
health, list1k, list10k = med[cases[0]], med[cases[1]], med[cases[2]]
per1k = (list1k - health) / 1000 * 1000   # microseconds per server
per10k = (list10k - health) / 10000 * 1000
print(f"runs per case: {runs}")
for (method, n), v in med.items():
    print(f"{method:13s} {n:6d} servers  median {v:8.2f} ms  (process cpu {cpu_med[(method, n)]:7.2f} ms)")
ratio = list1k / health
print(f"servers.list at 1,000 / health.check: {ratio:.2f}x (goal <= 1.5x) {'OK' if ratio <= 1.5 else 'MISSED'}")
print(f"extra per server: {per1k:.2f} us at 1,000, {per10k:.2f} us at 10,000 "
      f"(growth {per10k / per1k if per1k > 0 else float('nan'):.2f}x; goal <= ~1x, linear)")
PY
