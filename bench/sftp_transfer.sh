#!/usr/bin/env bash
# SFTP throughput of a 256 MiB file: upload and download through the core's
# sftpx executor side by side with OpenSSH's `sftp -b` in the same run, on
# plain loopback and through a userspace proxy that delays each direction by
# 5 ms (10 ms round trip; loopback hides round-trip costs), then a 64 MiB
# file through one that delays by 25 ms (50 ms round trip). Prints MiB/s,
# the ratios and the targets, and checks every file bit for bit.
# Targets: loopback download >= 1.3x, upload >= 1.2x OpenSSH;
#          10 and 50 ms round trip download >= 1.0x, upload >= 0.9x.
# Uses the test sshd of the environment (SSHD_PORT ...) or starts its own.
#   bench/sftp_transfer.sh [build dir]   SIZE_MIB=256 FAR_SIZE_MIB=64 RUNS=3 DELAY_MS=5 FAR_DELAY_MS=25
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${1:-build}
cmake --build "$BUILD" --target bench_sftp_transfer bench_delay_proxy >/dev/null

WORK=$(mktemp -d /tmp/halvo-bench-sftp.XXXXXX)
PROXY_PID=
FAR_PROXY_PID=
cleanup() {
  [ -n "$PROXY_PID" ] && kill "$PROXY_PID" 2>/dev/null || true
  [ -n "$FAR_PROXY_PID" ] && kill "$FAR_PROXY_PID" 2>/dev/null || true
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
  echo "sftp_transfer: no test sshd (it needs root); skipped"
  exit 0
fi

SIZE_MIB=${SIZE_MIB:-256}
FAR_SIZE_MIB=${FAR_SIZE_MIB:-64}
RUNS=${RUNS:-3}
DELAY_MS=${DELAY_MS:-5}
FAR_DELAY_MS=${FAR_DELAY_MS:-25}
head -c "$((SIZE_MIB * 1024 * 1024))" /dev/urandom > "$WORK/src.bin"
head -c "$((FAR_SIZE_MIB * 1024 * 1024))" "$WORK/src.bin" > "$WORK/far.bin"

"$BUILD/bin/bench_delay_proxy" "$SSHD_PORT" "$DELAY_MS" "$WORK/proxy.port" &
PROXY_PID=$!
"$BUILD/bin/bench_delay_proxy" "$SSHD_PORT" "$FAR_DELAY_MS" "$WORK/far-proxy.port" &
FAR_PROXY_PID=$!
for _ in $(seq 1 200); do [ -s "$WORK/proxy.port" ] && [ -s "$WORK/far-proxy.port" ] && break; sleep 0.01; done
PROXY_PORT=$(cat "$WORK/proxy.port")
FAR_PROXY_PORT=$(cat "$WORK/far-proxy.port")

echo "load average $(cut -d' ' -f1 /proc/loadavg) on $(nproc) CPUs"
status=0
"$BUILD/bin/bench_sftp_transfer" "$WORK/src.bin" "$WORK" "$SSHD_PORT" loopback "$RUNS" 1.3 1.2 || status=1
"$BUILD/bin/bench_sftp_transfer" "$WORK/src.bin" "$WORK" "$PROXY_PORT" "rtt-$((2 * DELAY_MS))ms" "$RUNS" 1.0 0.9 || status=1
"$BUILD/bin/bench_sftp_transfer" "$WORK/far.bin" "$WORK" "$FAR_PROXY_PORT" "rtt-$((2 * FAR_DELAY_MS))ms" "$RUNS" 1.0 0.9 \
  || status=1
exit $status
