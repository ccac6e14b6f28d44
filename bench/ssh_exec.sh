#!/usr/bin/env bash
# One-shot ssh.exec latency (connect, authenticate, run `true`, close): the
# core's SSH layer side by side with OpenSSH's ssh in the same run, median of
# 30 each, and their ratio (target: at most 0.6x OpenSSH's time).
# Uses the test sshd of the environment (SSHD_PORT ...) or starts its own.
#   bench/ssh_exec.sh [build dir]      RUNS=30 by default
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${1:-build}
cmake --build "$BUILD" --target bench_ssh_exec >/dev/null

if [ -z "${SSHD_PORT:-}" ]; then
  STATE=$(mktemp -d /tmp/halvo-bench-sshd.XXXXXX)
  trap 'bash "$ROOT/scripts/test-sshd.sh" stop "$STATE"; rm -rf "$STATE"' EXIT
  bash scripts/test-sshd.sh start "$STATE" >/dev/null
  set -a; . "$STATE/env"; set +a
fi
if [ -z "${SSHD_PORT:-}" ]; then
  echo "ssh_exec: no test sshd (it needs root); skipped"
  exit 0
fi
"$BUILD/bin/bench_ssh_exec" "${RUNS:-30}"
