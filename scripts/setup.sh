#!/usr/bin/env bash
# Installs the Debian 12 packages that are missing, then configures and
# builds into build/ (or the given folder).
# Usage: scripts/setup.sh [--app] [build-dir] [extra cmake args...]
#        scripts/setup.sh --windows
#   --app      only what building and running the app needs: halvo-core and
#              halvo_desktop, without the tests and their tools.
#   --windows  only installs what the Windows cross-build needs
#              (scripts/build-windows.sh); builds nothing.
#   else       everything: the app, the tests, and what the tests run against
#              (OpenSSH server, the MinGW cross compiler, ...).
set -euo pipefail
cd "$(dirname "$0")/.."

APP_ONLY=0
WINDOWS_ONLY=0
if [ "${1:-}" = "--app" ]; then
  APP_ONLY=1
  shift
elif [ "${1:-}" = "--windows" ]; then
  WINDOWS_ONLY=1
  shift
fi

# Building and running the app (under Xvfb when there is no display).
APP_PACKAGES=(
  cmake ninja-build g++ pkg-config
  libsqlite3-dev libssh-dev libssl-dev zlib1g-dev libcurl4-openssl-dev
  nlohmann-json3-dev libsimdjson-dev libre2-dev libfmt-dev
  qt6-base-dev libgl-dev qt6-translations-l10n qt6-svg-dev libvterm-dev
  xvfb xauth fonts-wqy-microhei fonts-noto-color-emoji
)
# The tests, their fakes and the checks beside them.
TEST_PACKAGES=(
  sqlite3 libgtest-dev libgmock-dev libcpp-httplib-dev
  openssh-server openssh-client g++-mingw-w64-x86-64
  python3 procps iproute2 locales time
)
# Cross-building for Windows from Debian's source packages and running the
# result under Wine (scripts/windows-deps.sh, windows-qt.sh, build-windows.sh).
WINDOWS_PACKAGES=(
  g++-mingw-w64-x86-64 wine wine64 dpkg-dev make tcl perl python3 jq
  debian-archive-keyring qt6-base-dev-tools
)

PACKAGES=("${APP_PACKAGES[@]}")
if [ "$WINDOWS_ONLY" = 1 ]; then
  PACKAGES+=("${WINDOWS_PACKAGES[@]}")
elif [ "$APP_ONLY" = 0 ]; then
  PACKAGES+=("${TEST_PACKAGES[@]}")
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

[ "$WINDOWS_ONLY" = 1 ] && exit 0

BUILD_DIR=${1:-build}
shift || true
if [ "$APP_ONLY" = 1 ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DHALVO_BUILD_TESTS=OFF "$@" >/dev/null
  cmake --build "$BUILD_DIR" --target halvo-core halvo_desktop
else
  cmake -S . -B "$BUILD_DIR" -G Ninja -DHALVO_BUILD_TESTS=ON "$@" >/dev/null
  cmake --build "$BUILD_DIR"
fi
