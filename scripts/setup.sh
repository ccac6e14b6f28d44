#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the app and the tests need
# (only those missing), then configures and builds into build/.
# Usage: scripts/setup.sh [build-dir] [extra cmake args...]
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  cmake ninja-build g++ pkg-config
  libsqlite3-dev sqlite3 libssh-dev libssl-dev zlib1g-dev libcurl4-openssl-dev
  nlohmann-json3-dev libsimdjson-dev libre2-dev libfmt-dev libgtest-dev libgmock-dev
  qt6-base-dev libgl-dev qt6-translations-l10n qt6-svg-dev libvterm-dev libcpp-httplib-dev
  openssh-server openssh-client g++-mingw-w64-x86-64
  xvfb xauth fonts-wqy-microhei fonts-noto-color-emoji python3 procps iproute2 locales time
)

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

BUILD_DIR=${1:-build}
shift || true
cmake -S . -B "$BUILD_DIR" -G Ninja "$@" >/dev/null
cmake --build "$BUILD_DIR"
