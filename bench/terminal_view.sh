#!/usr/bin/env bash
# The SSH terminal view under a flood of typical output: MB/s through the
# model and a shown 120x34 view (offscreen) beside a bare libvterm fed the
# same bytes in the same run, their ratio, and the memory of a full
# 10,000-line scroll-back ring.
#
# usage: bench/terminal_view.sh [build dir]
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
if ! cmake --build "$build" --target terminal_view_bench >/dev/null 2>&1; then
    echo "skipped: $build has no desktop app (configure with -DHALVO_BUILD_DESKTOP=ON)"
    exit 0
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/run" && chmod 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=offscreen
"$build/bench/terminal_view_bench" "$here/../halvo_desktop/terminal/tests/data/ls_color_long.txt"
