#!/usr/bin/env bash
# The agent's run loop through a live core: token to screen (500 stamped
# deltas from the fake chat server to the assistant_delta lines on stdout,
# beside the engine's own callback), the time between rounds under "smart"
# (beside bare Chats with the same history) and confirmation to result under
# "always" (beside a customers.list round trip). Targets: the core adds at
# most 0.5 ms at p50 with p99 under 2 ms; rounds and steps at most 2 ms over
# their floors, growing no faster than linearly with the history.
#   bench/agent_loop.sh [build dir] [deltas] [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
cmake --build "$BUILD" --target bench_agent_loop halvo-core >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$BUILD/bin/bench_agent_loop" "$BUILD/bin/halvo-core" "$work" "${2:-500}" "${3:-50}"
