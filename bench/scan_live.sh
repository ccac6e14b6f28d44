#!/usr/bin/env bash
# A live scan.record of the test sshd: cold start of halvo-core to its reply
# (start, open the store, read the secret, connect, one second of sampling
# by the script, store job, snapshot and alerts), median of RUNS (20).
# health.check cold starts in the same run show what the core itself costs.
# Uses the test sshd of the environment (SSHD_PORT ...) or starts its own.
#   bench/scan_live.sh [core binary]      RUNS=20 by default
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
CORE=$(realpath "${1:-${HALVO_CORE_BIN:-build/bin/halvo-core}}")
[ -x "$CORE" ] || { echo "no halvo-core at $CORE (pass its path)" >&2; exit 1; }

work=$(mktemp -d)
cleanup() { rm -rf "$work"; }
if [ -z "${SSHD_PORT:-}" ]; then
  STATE=$(mktemp -d /tmp/halvo-bench-sshd.XXXXXX)
  cleanup() { bash "$ROOT/scripts/test-sshd.sh" stop "$STATE"; rm -rf "$STATE" "$work"; }
  bash scripts/test-sshd.sh start "$STATE" >/dev/null
  set -a; . "$STATE/env"; set +a
fi
trap cleanup EXIT
if [ -z "${SSHD_PORT:-}" ]; then
  echo "scan_live: no test sshd (it needs root); skipped"
  exit 0
fi
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" HALVO_VAULT_DIR="$work/vault" HALVO_DB="$work/scan.db"

python3 - "$CORE" "${RUNS:-20}" <<'PY'
import json, os, statistics, subprocess, sys, time

core, runs = sys.argv[1], int(sys.argv[2])

def cold(method, params=None):
    req = {"id": 1, "method": method}
    if params is not None:
        req["params"] = params
    t0 = time.perf_counter()
    p = subprocess.Popen([core], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    p.stdin.write(json.dumps(req).encode() + b"\n")
    p.stdin.flush()
    line = p.stdout.readline()
    elapsed = time.perf_counter() - t0
    p.stdin.close()
    p.wait()
    reply = json.loads(line)
    if "error" in reply:
        sys.exit(f"{method} failed: {reply['error']}")
    return elapsed, reply["result"]

with open(os.environ["SSHD_KEY_ED25519"]) as f:
    key = f.read()
_, server = cold("servers.create", {
    "name": "bench", "host": "127.0.0.1", "port": int(os.environ["SSHD_PORT"]),
    "username": os.environ["SSHD_USER"], "auth_type": "ssh_key", "secret": key, "monitor_enabled": True})

cold("scan.record", {"server_id": server["id"]})  # warm-up: host key learnt, caches filled
scans, jobs = [], []
for _ in range(runs):
    t, result = cold("scan.record", {"server_id": server["id"], "scan_type": "manual"})
    if result["job"]["status"] != "success":
        sys.exit(f"scan failed: {result['job']['error_message']}")
    scans.append(t)
    jobs.append(result["job"]["duration_ms"])
health = [cold("health.check")[0] for _ in range(runs)]

ms = lambda xs: statistics.median(xs) * 1000
print(f"scan.record live, cold start to reply: median {ms(scans):.0f} ms over {runs} runs "
      f"(min {min(scans)*1000:.0f}, max {max(scans)*1000:.0f})")
print(f"  of which the script's sampling sleep: 1000 ms; job duration_ms median {statistics.median(jobs):.0f}")
print(f"health.check cold start to reply: median {ms(health):.1f} ms")
print(f"scan cost above a cold start: {ms(scans) - ms(health):.0f} ms")
PY
