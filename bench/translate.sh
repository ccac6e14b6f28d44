#!/usr/bin/env bash
# The English display's text lookup (AppStrings::translate): median ns per
# call for a table hit, a pattern hit and a miss, beside a plain QHash lookup
# of the same keys in the same run.
#
# usage: bench/translate.sh [build dir]
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
if ! cmake --build "$build" --target translate_bench >/dev/null 2>&1; then
    echo "skipped: $build has no desktop app (configure with -DHALVO_BUILD_DESKTOP=ON)"
    exit 0
fi
"$build/bench/translate_bench"
