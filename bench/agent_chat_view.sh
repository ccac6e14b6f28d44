#!/usr/bin/env bash
# Token to paint in the agent chat view (offscreen): the fake chat model
# streams ~4-character deltas at 50 per second through the real core until
# the reply holds 20 KB of Markdown, into a view with 300 earlier rows;
# prints median, p95 and worst from the fake's write to the paint for the
# first and last 100 deltas, beside the floor (a bare client listener) and
# the peer (the same view with no earlier rows) of the same run.
#   bench/agent_chat_view.sh [build dir] [reply KB] [deltas per second] [earlier rows]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
if ! cmake --build "$build" --target agent_chat_view_bench halvo-core >/dev/null 2>&1; then
    echo "skipped: $build has no desktop app (configure with -DHALVO_BUILD_DESKTOP=ON)"
    exit 0
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/run" && chmod 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=offscreen
"$build/bench/agent_chat_view_bench" "$build/bin/halvo-core" "${2:-20}" "${3:-50}" "${4:-300}"
