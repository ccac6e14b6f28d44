#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build, then the core
# cross-built for Windows and its tests run under Wine, then everything again
# under AddressSanitizer and UndefinedBehaviorSanitizer, against a real
# OpenSSH server on 127.0.0.1 started here.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
JOBS=$(nproc)

start=$(date +%s)
# Node and npm for the SDK check: those on PATH, else Debian's. Not in
# setup.sh: a nodejs that ships its own npm conflicts with Debian's npm.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "installing Debian's nodejs and npm"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends nodejs npm >/dev/null
fi
# The SDK packages at their locked versions, once per run, into build/ (the
# sanitizer pass uses the same); the check fails rather than skips without them.
mkdir -p build/node
cp package.json package-lock.json build/node/
npm ci --prefix build/node --no-audit --no-fund --loglevel=error || echo "npm ci failed: the SDK check will fail"
export HALVO_REQUIRE_NODE=1

bash scripts/setup.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo

# The SSH tests always run: without the test sshd the run fails here, and
# with HALVO_REQUIRE_SSHD set no test may skip for want of it.
SSHD_STATE=$(mktemp -d /tmp/halvo-sshd.XXXXXX)
cleanup() {
  bash scripts/test-sshd.sh stop "$SSHD_STATE" || true
  rm -rf "$SSHD_STATE"
}
trap cleanup EXIT
bash scripts/test-sshd.sh start "$SSHD_STATE"
set -a; . "$SSHD_STATE/env"; set +a
if [ -z "${SSHD_PORT:-}" ]; then
  echo "test sshd did not start (it needs root)" >&2
  exit 1
fi
export HALVO_REQUIRE_SSHD=1

# The builds below run with the test home: they keep the user's compiler
# cache and the Windows library cache.
if command -v ccache >/dev/null; then
  CCACHE_DIR=${CCACHE_DIR:-$(ccache -k cache_dir)}
  export CCACHE_DIR
  ccache_conf=${CCACHE_CONFIGPATH:-${XDG_CONFIG_HOME:-$HOME/.config}/ccache/ccache.conf}
  if [ -f "$ccache_conf" ]; then export CCACHE_CONFIGPATH=$ccache_conf; fi
fi
export HALVO_CACHE_DIR=${HALVO_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/halvo}

# Tests never see the real home folder.
TEST_HOME=$(mktemp -d /tmp/halvo-test-home.XXXXXX)
export HOME=$TEST_HOME XDG_CONFIG_HOME=$TEST_HOME/config XDG_RUNTIME_DIR=$TEST_HOME/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=offscreen

echo "== tests"
ctest --test-dir build --output-on-failure -j "$JOBS"
normal=$(( $(date +%s) - start ))

if [ -f scripts/check-windows.sh ]; then
  echo "== Windows-only sources (MinGW syntax check)"
  bash scripts/check-windows.sh
fi

echo "== the core on Windows (MinGW-w64 build, tests under Wine)"
win_start=$(date +%s)
bash scripts/test-windows.sh
windows=$(( $(date +%s) - win_start ))

echo "== tests under AddressSanitizer + UndefinedBehaviorSanitizer"
san_start=$(date +%s)
bash scripts/setup.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DHALVO_SANITIZE=ON
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=0:detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=suppressions=$ROOT/scripts/lsan.supp
ctest --test-dir build-asan --output-on-failure -j "$JOBS"
echo "timing: normal build+tests ${normal}s, Windows build+tests ${windows}s, sanitizer build+tests $(( $(date +%s) - san_start ))s"
rm -rf "$TEST_HOME"
