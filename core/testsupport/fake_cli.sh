#!/bin/sh
# A stand-in for the Claude Code and Codex command-line tools in tests.
# Copied under the tool's name; it is Codex when that name contains "codex".
# Its state sits beside it in .state/:
#   mode, mode.<name>  ok (default), fail, hang, big, empty, flood (128 MiB on
#                      stdout before the answer) or floodfail (128 MiB on
#                      stderr, then exit 3)
#   queue/             answers, taken in name order, one per call
#   log/<n>/           argv (name, then one argument per line), stdin (exact
#                      bytes), cwd, outmode (permissions of Codex's -o file)
#   grandchild.pid     the process left holding the pipes in hang mode
self=$(basename "$0")
state=$(cd "$(dirname "$0")" && pwd)/.state
mode=ok
[ -f "$state/mode" ] && mode=$(cat "$state/mode")
[ -f "$state/mode.$self" ] && mode=$(cat "$state/mode.$self")
mkdir -p "$state/log" "$state/queue"
n=1
while ! mkdir "$state/log/$n" 2>/dev/null; do n=$((n + 1)); done
call=$state/log/$n
printf '%s\n' "$self" "$@" >"$call/argv"
pwd >"$call/cwd"

big() { head -c 1200000 /dev/zero | tr '\0' x; }
flood() { head -c 134217728 /dev/zero | tr '\0' x; }
answer() {
  next=$(ls "$state/queue" | head -n 1)
  if [ -n "$next" ]; then
    cat "$state/queue/$next"
    rm -f "$state/queue/$next"
  else
    printf '{"text":"ok","tool_calls":[]}'
  fi
}
hang() {
  # The tool exits, but a child of it keeps the output pipes open.
  sleep 600 &
  echo $! >"$state/grandchild.pid"
  exit 0
}

case $self in *codex* | *CODEX*) codex=1 ;; *) codex= ;; esac

if [ "$1" = --version ]; then
  cat >"$call/stdin"
  case $mode in
    fail) printf ' bad \n' >&2; exit 3 ;;
    hang) hang ;;
  esac
  if [ -n "$codex" ]; then printf '  codex-cli 0.0.0-fake \n\n'; else printf ' 0.0.0-fake (Claude Code)  \n'; fi
  exit 0
fi

if [ -n "$codex" ]; then
  if [ $# -ne 9 ] || [ "$1" != exec ] || [ "$2" != --skip-git-repo-check ] || [ "$3" != --color ] ||
    [ "$4" != never ] || [ "$5" != -s ] || [ "$6" != read-only ] || [ "$7" != -o ] || [ "$9" != - ]; then
    echo "fake codex: unexpected arguments: $*" >&2
    exit 2
  fi
  out=$8
  stat -c %a "$out" >"$call/outmode"
fi

case $mode in
  fail) cat >"$call/stdin"; printf ' bad \n' >&2; exit 3 ;;
  hang) hang ;;
  big) big >&2 ;;  # before reading: the runner must drain while it writes
  floodfail) cat >"$call/stdin"; flood >&2; exit 3 ;;
esac
cat >"$call/stdin"
if [ -n "$codex" ]; then
  # Codex answers only in the -o file; what it prints is not the answer.
  printf '{"text":"decoy on stdout","tool_calls":[{"name":"decoy"}]}\n'
  [ "$mode" = big ] && big
  [ "$mode" = empty ] && exit 0
  answer >"$out"
else
  [ "$mode" = big ] && big
  [ "$mode" = flood ] && flood
  answer
fi
exit 0
