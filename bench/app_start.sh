#!/usr/bin/env bash
# The app's start to its first screen's first painted frame under Xvfb,
# median of 20, on an already-migrated database. In a build with a sign-in
# service nobody is signed in, so that screen is the sign-in screen, shown
# after the session restore's token read: a second cold core exchange
# (auth.tokens.read), measured beside the first and counted in the floor; a
# local build (no service) shows the dashboard instead. Beside it, same run: a reference Qt
# program (one window, the eight rail labels in the CJK font, quits at its
# first paint) and the core's cold settings.list exchange (start, one
# request, reply), which the app waits for before its window.
# Goal: app <= 1.4x (reference + both exchanges). Also prints the app's peak RSS
# (its own process; the core it starts is counted in the exchange).
#
# The app reports its first frame through a bench-only hook (HALVO_BENCH_HOOKS,
# on unless CMAKE_BUILD_TYPE is Release).
#
# usage: bench/app_start.sh [build dir]   (RUNS=20 by default)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
runs="${RUNS:-20}"
if ! cmake --build "$build" --target halvo_desktop halvo-core app_start_reference >/dev/null 2>&1; then
    echo "skipped: $build has no desktop app (configure with -DHALVO_BUILD_DESKTOP=ON)"
    exit 0
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/run" && chmod 700 "$work/run"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/run"
export HALVO_VAULT_DIR="$work/vault" HALVO_DB="$work/halvo.db"
export HALVO_CORE_BIN="$build/bin/halvo-core"
# Under Xvfb, whatever the calling shell says.
export QT_QPA_PLATFORM=xcb
"$HALVO_CORE_BIN" </dev/null  # creates and migrates the file

xvfb-run -a -s "-screen 0 1600x1000x24" python3 - "$build" "$runs" <<'PY'
import json, os, statistics, subprocess, sys, threading, time

build, runs = sys.argv[1], int(sys.argv[2])
app = [f"{build}/bin/halvo_desktop", "--bench-first-frame"]
reference = [f"{build}/bench/app_start_reference"]
core = os.environ["HALVO_CORE_BIN"]

def until_line(argv, expect, stdin=None):
    t0 = time.perf_counter()
    p = subprocess.Popen(argv, stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    # An app built without the hook never prints: give up instead of hanging.
    watchdog = threading.Timer(60, p.kill)
    watchdog.start()
    if stdin:
        p.stdin.write(stdin)
        p.stdin.flush()
    line = p.stdout.readline()
    elapsed = (time.perf_counter() - t0) * 1000
    watchdog.cancel()
    if stdin:
        p.stdin.close()
    p.stdout.read()
    _, status, usage = os.wait4(p.pid, 0)
    p.returncode = 0
    if not expect(line):
        sys.exit(f"{argv[0]}: unexpected first line {line[:200]!r} (status {status}; "
                 "is the app built with HALVO_BENCH_HOOKS?)")
    return elapsed, usage.ru_maxrss / 1024

cases = {
    "app": lambda: until_line(app, lambda l: l == b"first-frame\n"),
    "reference": lambda: until_line(reference, lambda l: l == b"first-frame\n"),
    "exchange": lambda: until_line([core], lambda l: "result" in json.loads(l),
                                   stdin=b'{"id":1,"method":"settings.list"}\n'),
    "tokens": lambda: until_line([core], lambda l: "result" in json.loads(l),
                                 stdin=b'{"id":1,"method":"auth.tokens.read"}\n'),
}
for run in cases.values():  # warm the page cache, check the hook
    run()
times = {name: [] for name in cases}
rss = {name: [] for name in cases}
for _ in range(runs):  # interleaved, so drift hits every case alike
    for name, run in cases.items():
        ms, peak = run()
        times[name].append(ms)
        rss[name].append(peak)

med = {name: statistics.median(v) for name, v in times.items()}
print(f"runs per case: {runs}")
print(f"app start to first screen frame     median {med['app']:7.1f} ms  peak RSS {max(rss['app']):6.1f} MiB")
print(f"reference Qt window, first frame     median {med['reference']:7.1f} ms  peak RSS {max(rss['reference']):6.1f} MiB")
print(f"core cold settings.list exchange     median {med['exchange']:7.1f} ms")
print(f"core cold auth.tokens.read exchange  median {med['tokens']:7.1f} ms")
floor = med["reference"] + med["exchange"] + med["tokens"]
ratio = med["app"] / floor
print(f"app / (reference + both exchanges): {ratio:.2f}x (goal <= 1.4x) {'OK' if ratio <= 1.4 else 'MISSED'}")
PY
