#!/usr/bin/env bash
# One core kept open through OPS mixed operations (1,000 by default: exec,
# exec time-out, exec with half a megabyte of output, refused login, a port
# that refuses, SFTP ls/upload/download/rename/delete, shell open, write and
# close, scan, an agent run on a pooled connection, a cancelled run, servers
# created/updated/listed/deleted, audit and settings reads and writes)
# against a test sshd of its own. Prints the core's open descriptors, its
# connections to the sshd, the sshd's login sessions and the core's RSS
# (all of it, and its anonymous part) every 100 operations, then how much
# RSS each operation added after the first 100; fails when descriptors,
# connections or sessions are not back to where they were after the first
# operation, or when the anonymous RSS grows by more than 4 KiB per
# operation over the second half of the run.
#   bench/soak.sh [build dir]      OPS=1000 by default
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${1:-build}
cmake --build "$BUILD" --target bench_soak halvo-core >/dev/null

# Its own sshd: the count of login sessions must be this core's alone.
STATE=$(mktemp -d /tmp/halvo-bench-sshd.XXXXXX)
trap 'bash "$ROOT/scripts/test-sshd.sh" stop "$STATE"; rm -rf "$STATE"' EXIT
bash scripts/test-sshd.sh start "$STATE" >/dev/null
if ! grep -q SSHD_PORT "$STATE/env"; then
  echo "soak: no test sshd (it needs root); skipped"
  exit 0
fi
"$BUILD/bin/bench_soak" "$BUILD/bin/halvo-core" "$STATE" "${OPS:-1000}"
