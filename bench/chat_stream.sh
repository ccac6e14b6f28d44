#!/usr/bin/env bash
# Streamed chat latency, send to callback: the fake chat server streams 500
# deltas 2 ms apart to a bare libcurl client (the floor) and to Chat of the
# OpenAI-style and Anthropic-style engines; prints p50 and p99 of each and
# the engines' p50 as a ratio to the floor of the same run
# (target: p50 at most 1.5x the floor or the floor + 50 us, p99 under 1 ms).
#   bench/chat_stream.sh [build dir] [deltas]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
cmake --build "$BUILD" --target bench_chat_stream >/dev/null
"$BUILD/bin/bench_chat_stream" "${2:-500}"
