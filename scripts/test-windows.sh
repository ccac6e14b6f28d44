#!/usr/bin/env bash
# The Windows pass: cross-builds halvo-core.exe and the core's tests with
# MinGW-w64 against the cached Debian-source libraries, then runs them under
# Wine in a fresh prefix, against the test sshd the caller started (its
# SSHD_* variables in the environment).
#
#   bash scripts/test-windows.sh
#
# HALVO_CACHE_DIR: the library cache root (scripts/windows-deps.sh); the
# caller passes it when HOME is not the user's. HALVO_WINDOWS_DEPS: a ready
# library prefix to use instead. ccache reads its configuration from HOME
# too: with another HOME, pass CCACHE_DIR (or CCACHE_CONFIGPATH), or every
# object is compiled again. Tests Wine itself cannot run
# are listed, with the reason, in scripts/wine-exclusions.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
JOBS=$(nproc)
BUILD=$ROOT/build-win

stage_start=0
stage() {
  stage_start=$(date +%s)
  echo "== windows: $1"
}
stage_done() {
  local took=$(( $(date +%s) - stage_start ))
  STAGE_TIMES+=("$1 ${took}s")
  echo "   ($1: ${took}s)"
}
STAGE_TIMES=()
# A Windows path for a path of this machine (Wine's Z: drive is /).
winpath() { printf 'Z:%s' "${1//\//\\}"; }

stage deps
bash scripts/setup.sh --windows
# HALVO_WINDOWS_DEPS names a ready prefix instead.
PREFIX=${HALVO_WINDOWS_DEPS:-$(bash scripts/windows-deps.sh | tail -n 1)}
[ -d "$PREFIX" ] || { echo "windows-deps did not give a prefix" >&2; exit 1; }
stage_done deps

stage build
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# Linked static like halvo-core.exe: no MinGW runtime DLL to find under Wine.
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
  -DHALVO_WINDOWS_DEPS="$PREFIX" -DHALVO_BUILD_DESKTOP=OFF -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" \
  -DCMAKE_EXE_LINKER_FLAGS=-static >/dev/null
# The GoogleTest binaries registered with ctest (their helpers come as
# dependencies); the benchmarks are not built for Windows.
mapfile -t TESTS < <(ctest --test-dir "$BUILD" -N | sed -n 's/^ *Test *#[0-9]*: \([a-z0-9_]*_test\)$/\1/p')
[ "${#TESTS[@]}" -gt 0 ] || { echo "no test binaries registered in $BUILD" >&2; exit 1; }
cmake --build "$BUILD" -j "$JOBS" --target halvo-core "${TESTS[@]}"
stage_done build

stage "wine prefix"
WINE_TMP=$(mktemp -d /tmp/halvo-wine.XXXXXX)
export WINEPREFIX=$WINE_TMP/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# libssh and libcurl are DLLs in the prefix's bin.
export WINEPATH
WINEPATH=$(winpath "$PREFIX/bin")
cleanup_wine() {
  wineserver -k 2>/dev/null || true
  rm -rf "$WINE_TMP"
}
trap cleanup_wine EXIT
wineboot -i >/dev/null 2>&1
stage_done "wine prefix"

CORE=$BUILD/bin/halvo-core.exe
export HALVO_CORE_BIN
HALVO_CORE_BIN=$(winpath "$CORE")

stage smoke
: "${SSHD_PORT:?the test sshd is not running (scripts/test-sshd.sh start DIR, then source DIR/env)}"
SMOKE=$WINE_TMP/smoke
mkdir -p "$SMOKE"
core() {
  HALVO_DB=$(winpath "$SMOKE/core.db") HALVO_VAULT_DIR=$(winpath "$SMOKE/vault") \
    HALVO_AGENT_DIR=$(winpath "$SMOKE/agent") wine "$CORE"
}
reply=$(echo '{"id":1,"method":"health.check"}' | core)
echo "   health.check: $reply"
case $reply in
  *'"name":"halvo-core"'*) ;;
  *) echo "health.check failed" >&2; exit 1 ;;
esac
[[ $reply != *$'\r'* ]] || { echo "the reply line ends in CR LF" >&2; exit 1; }
create=$(jq -cn --arg host 127.0.0.1 --argjson port "$SSHD_PORT" --arg user "$SSHD_USER" \
  --rawfile key "$SSHD_KEY_ED25519" \
  '{id:1,method:"servers.create",params:{name:"wine-smoke",host:$host,port:$port,username:$user,environment:"test",auth_type:"ssh_key",secret:$key}}' \
  | core)
server=$(jq -r '.result.id // empty' <<<"$create")
[ -n "$server" ] || { echo "servers.create failed: $create" >&2; exit 1; }
marker=/tmp/halvo-wine-smoke-$$
exec_reply=$(jq -cn --arg s "$server" --arg c "touch $marker && uname -s" \
  '{id:2,method:"ssh.exec",params:{server_id:$s,command:$c,timeout_seconds:60}}' | core)
echo "   ssh.exec: $(jq -c '{status:.result.status,stdout:.result.stdout,operation_id:.result.operation_id}' <<<"$exec_reply")"
[ "$(jq -r '.result.status' <<<"$exec_reply")" = success ] || { echo "ssh.exec failed: $exec_reply" >&2; exit 1; }
jq -e '.result.stdout == "Linux\n"' <<<"$exec_reply" >/dev/null || { echo "ssh.exec output: $exec_reply" >&2; exit 1; }
op=$(jq -r '.result.operation_id' <<<"$exec_reply")
audit=$(echo '{"id":3,"method":"audit.list"}' | core)
[ -n "$op" ] && jq -e --arg op "$op" '[.result[] | select(.id == $op)] | length == 1' <<<"$audit" >/dev/null \
  || { echo "ssh.exec was not audited: $audit" >&2; exit 1; }
rm -f "$marker"
stage_done smoke

stage tests
# Per binary, the tests Wine cannot run: "<binary> <Suite.Test> <reason>".
declare -A EXCLUDE
while read -r binary test _; do
  [[ -z $binary || $binary == \#* ]] && continue
  EXCLUDE[$binary]+=":$test"
done < scripts/wine-exclusions.txt
LOGS=$WINE_TMP/logs
mkdir -p "$LOGS"
export BUILD LOGS
for t in "${TESTS[@]}"; do
  # Arrays do not reach the child shells: each line carries its filter (no
  # trailing blank, which xargs -L would read as a continued line).
  echo "$t${EXCLUDE[$t]:+ ${EXCLUDE[$t]}}"
done | xargs -P "$JOBS" -L 1 bash -c '
  t=$0 args=()
  [ -n "${1:-}" ] && args=("--gtest_filter=-${1#:}")
  # From the build folder (on Z:): the tests reach this machine'"'"'s paths as Z: ones.
  cd "$BUILD"
  timeout 1200 wine "bin/$t.exe" "${args[@]}" >"$LOGS/$t.log" 2>&1
  echo $? >"$LOGS/$t.rc"'
failed=0
printf '   %-24s %7s %7s %9s\n' binary passed failed excluded
for t in "${TESTS[@]}"; do
  rc=$(cat "$LOGS/$t.rc" 2>/dev/null || echo 1)
  touch "$LOGS/$t.log"
  passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?.*/\1/p' "$LOGS/$t.log" | tail -n1)
  nfail=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\?, listed below.*/\1/p' "$LOGS/$t.log" | tail -n1)
  excluded=$(tr -cd ':' <<<"${EXCLUDE[$t]:-}" | wc -c)
  printf '   %-24s %7s %7s %9s\n' "$t" "${passed:-0}" "${nfail:-0}" "$excluded"
  if [ "$rc" != 0 ]; then
    failed=1
    echo "---- $t (exit $rc)"
    grep -E '^\[  FAILED  \]|Failure|error' "$LOGS/$t.log" | head -n 40 || true
    tail -n 20 "$LOGS/$t.log"
  fi
done
stage_done tests

echo "windows stage times: ${STAGE_TIMES[*]}"
exit $failed
