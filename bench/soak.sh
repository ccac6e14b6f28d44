#!/usr/bin/env bash
# One core kept open through OPS mixed SSH operations (1,000 by default:
# exec, exec time-out, refused login, SFTP ls/upload/download, shell open and
# close, scan, an agent run on a pooled connection, a cancelled run) against
# a test sshd of its own. Prints the core's open descriptors, its
# connections to the sshd, the sshd's login sessions and the core's RSS
# every 100 operations; fails when descriptors, connections or sessions are
# not back to where they were after the first operation.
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
