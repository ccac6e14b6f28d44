#!/usr/bin/env bash
# The command-line engine's overhead: a Claude-form Chat through the fake
# tool against the same script run from sh on the same input, median of 50
# each, in normal and in big mode (over 1 MiB on both streams). Target: at
# most 1.2x both times.
#   bench/cli_engine.sh [build dir]      RUNS=50 by default
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
cmake --build "$BUILD" --target bench_cli_engine >/dev/null
PATH=/usr/bin:/bin "$BUILD/bin/bench_cli_engine" core/testsupport/fake_cli.sh "${RUNS:-50}"
