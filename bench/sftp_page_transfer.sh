#!/usr/bin/env bash
# A 256 MiB upload and download through the SFTP page offscreen (progress
# shown) beside the same sftp.operation with the same task_id through a bare
# client without a subscriber, interleaved; MiB/s, the ratios (target: at
# least 0.9) and the UI's longest stall, the worst lateness of a 10 ms timer
# during the page's transfers (target: under 50 ms). Files checked bit for bit.
# Uses the test sshd of the environment (SSHD_PORT ...) or starts its own.
#   bench/sftp_page_transfer.sh [build dir]   SIZE_MIB=256 RUNS=3
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${1:-build}
if ! cmake --build "$BUILD" --target sftp_page_transfer_bench halvo-core >/dev/null 2>&1; then
  echo "skipped: $BUILD has no desktop app (configure with -DHALVO_BUILD_DESKTOP=ON)"
  exit 0
fi
WORK=$(mktemp -d /tmp/halvo-bench-sftp-page-transfer.XXXXXX)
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
  echo "sftp_page_transfer: no test sshd (it needs root); skipped"
  exit 0
fi

SIZE_MIB=${SIZE_MIB:-256}
# A folder of its own: other runs share the test user's home.
REMOTE=/home/$SSHD_USER/halvo-bench-sftp-page-transfer-$$
mkdir -p "$REMOTE" "$WORK/src" "$WORK/out" "$WORK/run" && chmod 700 "$WORK/run"
chown "$SSHD_USER" "$REMOTE"
head -c "$((SIZE_MIB * 1024 * 1024))" /dev/urandom > "$WORK/src/payload.bin"

export HOME=$WORK XDG_CONFIG_HOME=$WORK/config XDG_RUNTIME_DIR=$WORK/run
export HALVO_DB=$WORK/bench.db HALVO_VAULT_DIR=$WORK/vault QT_QPA_PLATFORM=offscreen
export HALVO_CORE_BIN=$(realpath "$BUILD/bin/halvo-core")
echo "load average $(cut -d' ' -f1 /proc/loadavg) on $(nproc) CPUs"
status=0
"$BUILD/bench/sftp_page_transfer_bench" 127.0.0.1 "$SSHD_PORT" "$SSHD_USER" "$SSHD_PASS" \
  "$WORK/src/payload.bin" "$REMOTE" "$WORK/out" "${RUNS:-3}" || status=1
for f in "$REMOTE/payload.bin" "$WORK/out/payload.bin" "$WORK/out/bare.bin"; do
  cmp -s "$WORK/src/payload.bin" "$f" || { echo "differs: $f"; status=1; }
done
exit $status
