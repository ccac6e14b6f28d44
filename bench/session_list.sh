#!/usr/bin/env bash
# agent.session.list reads every transcript in full on each call (the agent
# panel calls it when it opens). Cold start to reply, median of RUNS, on
# 100 transcripts of 200 events (tool results of about 1 KiB; about 25 MB)
# and on twice as many; in the same run health.check cold (the start floor)
# and a bare program that parses every line of the same files with nlohmann
# (the parse floor).
#
# Goal: list time minus health.check time at most 1.5x the parse floor,
# growing linearly with the total size.
#
# usage: bench/session_list.sh [build dir]   (RUNS=10 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
cmake --build "$BUILD" --target halvo-core bench_jsonl_parse_floor >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" HALVO_VAULT_DIR="$work/vault"
HALVO_DB="$work/t.db" "$BUILD/bin/halvo-core" </dev/null  # creates and migrates the database

python3 - "$BUILD/bin/halvo-core" "$BUILD/bin/bench_jsonl_parse_floor" "$work" "${RUNS:-10}" <<'PY'
import json, os, random, statistics, subprocess, sys, time

core, floor_bin, work, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
EVENTS = 200
rng = random.Random(7)

def output_kib():
    # About 2 KiB of command output: log lines with quotes, tabs, a few
    # characters the writer escapes and some Chinese.
    lines, size = [], 0
    while size < 2000:
        l = rng.choice([
            '2025-03-01T08:%02d:%02d nginx[%d]: 10.0.0.%d - - "GET /api/v1/items?id=%d HTTP/1.1" 200 %d' % (
                rng.randrange(60), rng.randrange(60), rng.randrange(9999), rng.randrange(255),
                rng.randrange(99999), rng.randrange(99999)),
            'Filesystem\tSize\tUsed\tAvail\tUse%%\tMounted on /dev/sda%d\t%dG\t%dG' % (
                rng.randrange(9), rng.randrange(999), rng.randrange(999)),
            '<warn> 磁盘使用率 %d%% 超过阈值 & 需要清理 /var/log/app-%d.log' % (rng.randrange(100), rng.randrange(99)),
        ])
        lines.append(l)
        size += len(l.encode()) + 1
    return "\n".join(lines)

def transcript(n):
    out, seq = [], 0
    def add(ev):
        nonlocal seq
        seq += 1
        ev = {"seq": seq, **ev, "at": "2025-03-01T08:%02d:%02dZ" % (seq // 60 % 60, seq % 60)}
        out.append(json.dumps(ev, ensure_ascii=False, separators=(",", ":")))
    add({"type": "user_message", "role": "user", "text": "检查 web-%d 的磁盘和 nginx 日志" % n})
    while seq < EVENTS:
        step = "step_%d" % (n * 1000 + seq)
        add({"type": "tool_call", "tool": "run_command",
             "arguments": {"command": "tail -n 20 /var/log/nginx/access.log", "server_id": "s%d" % n},
             "step_id": step, "risk_level": "low"})
        if seq < EVENTS:
            add({"type": "tool_result", "step_id": step, "status": "ok", "content": output_kib()})
        if seq < EVENTS and rng.random() < 0.1:
            add({"type": "assistant_message", "role": "assistant", "text": "磁盘使用正常，日志中没有 5xx。"})
    return "\n".join(out) + "\n"

sets = {}
for count in (100, 200):
    d = os.path.join(work, "agent-%d" % count)
    os.makedirs(d)
    paths = []
    for i in range(count):
        p = os.path.join(d, "sess_%d.jsonl" % (1700000000000000000 + i))
        with open(p, "w") as f:
            f.write(transcript(i))
        paths.append(p)
    sets[count] = (d, paths, sum(os.path.getsize(p) for p in paths))

def cold(method, agent_dir):
    env = dict(os.environ, HALVO_DB=os.path.join(work, "t.db"), HALVO_AGENT_DIR=agent_dir)
    t0 = time.perf_counter()
    p = subprocess.Popen([core], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    p.stdin.write(json.dumps({"id": 1, "method": method}).encode() + b"\n")
    p.stdin.flush()
    line = p.stdout.readline()
    elapsed = (time.perf_counter() - t0) * 1000
    p.stdin.close()
    p.stdout.read()
    p.wait()
    reply = json.loads(line)
    if "result" not in reply:
        sys.exit("%s failed: %r" % (method, line[:200]))
    return elapsed, reply["result"]

def floor(paths):
    r = subprocess.run([floor_bin, *paths], capture_output=True, text=True, check=True)
    ms, nbytes, lines = r.stdout.split()
    return float(ms)

for count, (d, paths, _) in sets.items():  # warm the page cache and check the replies
    _, result = cold("agent.session.list", d)
    if len(result) != count or any(s["message_count"] != EVENTS for s in result):
        sys.exit("agent.session.list gave %d sessions, counts %s" % (len(result), {s["message_count"] for s in result}))
    floor(paths)

times = {k: [] for k in ("health", 100, 200, "floor100", "floor200")}
for _ in range(runs):  # interleaved, so drift hits every case alike
    times["health"].append(cold("health.check", sets[100][0])[0])
    for count, (d, paths, _) in sets.items():
        times[count].append(cold("agent.session.list", d)[0])
        times["floor%d" % count].append(floor(paths))
med = {k: statistics.median(v) for k, v in times.items()}

print("runs per case: %d" % runs)
print("health.check cold: %.1f ms" % med["health"])
per_mb = {}
for count, (_, _, size) in sets.items():
    mb = size / 1e6
    work_ms = med[count] - med["health"]
    fl = med["floor%d" % count]
    per_mb[count] = work_ms / mb
    print("%3d transcripts, %5d events, %5.1f MB: list %6.1f ms cold, %6.1f ms above health.check (%5.0f MB/s); "
          "parse floor %6.1f ms (%5.0f MB/s); ratio %.2fx" % (
              count, count * EVENTS, mb, med[count], work_ms, mb / (work_ms / 1000), fl, mb / (fl / 1000),
              work_ms / fl))
ratio = (med[100] - med["health"]) / med["floor100"]
print("list minus health.check / parse floor at 100 transcripts: %.2fx (goal <= 1.5x) %s" % (
    ratio, "OK" if ratio <= 1.5 else "MISSED"))
growth = per_mb[200] / per_mb[100]
print("cost per MB at 200 / at 100 transcripts: %.2fx (goal ~1x, linear) %s" % (
    growth, "OK" if growth <= 1.2 else "MISSED"))
PY
