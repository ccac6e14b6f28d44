#!/usr/bin/env bash
# Keystroke-to-echo latency (200 keys into a remote cat, median and p95):
# from a key event on the SSH page's terminal view to the repaint showing its
# echo, beside a bare HalvoRpcClient (ssh.shell.write to its output event) and
# OpenSSH's ssh -tt in a pty, in the same run; then 100 MB of remote output
# through core, client and view beside ssh -tt into a pty, in MB/s, with the
# longest event-loop stall.
# Uses the test sshd of the environment (SSHD_PORT ...) or starts its own.
#   bench/ssh_echo.sh [build dir]
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${1:-build}
if ! cmake --build "$BUILD" --target ssh_echo_bench halvo-core >/dev/null 2>&1; then
  echo "ssh_echo: $BUILD has no desktop app (configure with -DHALVO_BUILD_DESKTOP=ON); skipped"
  exit 0
fi

WORK=$(mktemp -d)
cleanup() {
  if [ -n "${STATE:-}" ]; then bash "$ROOT/scripts/test-sshd.sh" stop "$STATE"; rm -rf "$STATE"; fi
  rm -rf "$WORK"
}
trap cleanup EXIT
if [ -z "${SSHD_PORT:-}" ]; then
  STATE=$(mktemp -d /tmp/halvo-bench-sshd.XXXXXX)
  bash scripts/test-sshd.sh start "$STATE" >/dev/null
  set -a; . "$STATE/env"; set +a
fi
if [ -z "${SSHD_PORT:-}" ]; then
  echo "ssh_echo: no test sshd (it needs root); skipped"
  exit 0
fi
mkdir -p "$WORK/run" && chmod 700 "$WORK/run"
export XDG_RUNTIME_DIR="$WORK/run" XDG_CONFIG_HOME="$WORK/config" QT_QPA_PLATFORM=offscreen
"$BUILD/bench/ssh_echo_bench" "$BUILD/bin/halvo-core"
