#!/usr/bin/env bash
# The SFTP page offscreen listing a remote folder of 10,000 files, from the
# request to the first paint of its rows, beside the same "ls" through a
# bare client started afresh per run (median of RUNS, interleaved). Prints
# both, the ratio (target: at most 1.3) and the row widgets alive.
# Uses the test sshd of the environment (SSHD_PORT ...) or starts its own.
#   bench/sftp_page.sh [build dir]   FILES=10000 RUNS=10
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${1:-build}
if ! cmake --build "$BUILD" --target sftp_page_bench halvo-core >/dev/null 2>&1; then
  echo "skipped: $BUILD has no desktop app (configure with -DHALVO_BUILD_DESKTOP=ON)"
  exit 0
fi
WORK=$(mktemp -d /tmp/halvo-bench-sftp-page.XXXXXX)
REMOTE=
cleanup() {
  [ -n "$REMOTE" ] && rm -rf "$REMOTE"
  [ -n "${STATE:-}" ] && { bash "$ROOT/scripts/test-sshd.sh" stop "$STATE"; rm -rf "$STATE"; }
  rm -rf "$WORK"
}
trap cleanup EXIT
if [ -z "${SSHD_PORT:-}" ]; then
  STATE=$(mktemp -d /tmp/halvo-bench-sshd.XXXXXX)
  bash scripts/test-sshd.sh start "$STATE" >/dev/null
  set -a; . "$STATE/env"; set +a
fi
if [ -z "${SSHD_PORT:-}" ]; then
  echo "sftp_page: no test sshd (it needs root); skipped"
  exit 0
fi

FILES=${FILES:-10000}
# A folder of its own: other runs share the test user's home.
REMOTE=/home/$SSHD_USER/halvo-bench-sftp-page-$$
mkdir -p "$REMOTE"
(cd "$REMOTE" && seq -f "file-%05g.log" 1 "$FILES" | xargs touch)
chown -R "$SSHD_USER" "$REMOTE"

mkdir -p "$WORK/run" && chmod 700 "$WORK/run"
export HOME=$WORK XDG_CONFIG_HOME=$WORK/config XDG_RUNTIME_DIR=$WORK/run
export HALVO_DB=$WORK/bench.db HALVO_VAULT_DIR=$WORK/vault QT_QPA_PLATFORM=offscreen
export HALVO_CORE_BIN=$(realpath "$BUILD/bin/halvo-core")
echo "load average $(cut -d' ' -f1 /proc/loadavg) on $(nproc) CPUs"
"$BUILD/bench/sftp_page_bench" 127.0.0.1 "$SSHD_PORT" "$SSHD_USER" "$SSHD_PASS" "$REMOTE" "$FILES" "${RUNS:-10}"
