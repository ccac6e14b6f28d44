#!/usr/bin/env bash
# Sets up, builds and starts Halvo: the desktop app when it is built (under
# Xvfb when there is no display), else the core reading requests on stdin.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ -x build/bin/halvo_desktop ]; then
  if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1440x900x24" build/bin/halvo_desktop
  fi
  exec build/bin/halvo_desktop
fi
exec build/bin/halvo-core
