#!/usr/bin/env bash
# The desktop app's core link: HalvoRpcClient from creation to a completed
# health.check and close, median and p95 of RUNS (50 by default). Every page
# action pays this.
#
# usage: bench/rpc_client.sh [build dir]
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
cmake --build "$build" --target halvo-core >/dev/null
if ! cmake --build "$build" --target rpc_client_bench >/dev/null 2>&1; then
    echo "skipped: $build has no desktop app (configure with -DHALVO_BUILD_DESKTOP=ON)"
    exit 0
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" HALVO_VAULT_DIR="$work/vault"
export HALVO_DB="$work/bench.db" HALVO_CORE_BIN="$build/bin/halvo-core" QT_QPA_PLATFORM=offscreen
"$build/bench/rpc_client_bench"
