#!/usr/bin/env bash
# Sets up, builds and starts Halvo: installs and builds only what the app
# needs (no tests), then starts the desktop app (under Xvfb when there is no
# display), else the core reading requests on stdin.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --app build -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ -x build/bin/halvo_desktop ]; then
  if [ -z "${DISPLAY:-}" ]; then
    echo "No display: Halvo runs under a virtual display (Xvfb) and is not shown here; stop it with Ctrl+C or kill $$." >&2
    # A group of its own, so stopping this script stops Xvfb and the app
    # together (xvfb-run alone would leave them running).
    setsid xvfb-run -a -s "-screen 0 1440x900x24" build/bin/halvo_desktop &
    app=$!
    trap 'kill -TERM -- -"$app" 2>/dev/null' INT TERM
    status=0
    wait "$app" || status=$?
    # A stop ends the first wait early; the second waits for the group.
    wait "$app" 2>/dev/null || true
    exit "$status"
  fi
  exec build/bin/halvo_desktop
fi
exec build/bin/halvo-core
