#!/usr/bin/env bash
# Agent commands on a pooled SSH connection: `true` run RUNS times (20 by
# default) in one agent session through agentExecSSH, median per command,
# beside the one-shot ssh.exec median measured in the same run, and their
# ratio (target: at most 0.25x).
# Uses the test sshd of the environment (SSHD_PORT ...) or starts its own.
#   bench/agent_pool.sh [build dir]
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${1:-build}
cmake --build "$BUILD" --target bench_agent_pool >/dev/null

if [ -z "${SSHD_PORT:-}" ]; then
  STATE=$(mktemp -d /tmp/halvo-bench-sshd.XXXXXX)
  trap 'bash "$ROOT/scripts/test-sshd.sh" stop "$STATE"; rm -rf "$STATE"' EXIT
  bash scripts/test-sshd.sh start "$STATE" >/dev/null
  set -a; . "$STATE/env"; set +a
fi
if [ -z "${SSHD_PORT:-}" ]; then
  echo "agent_pool: no test sshd (it needs root); skipped"
  exit 0
fi
"$BUILD/bin/bench_agent_pool" "${RUNS:-20}"
