#!/usr/bin/env bash
# Runs every benchmark against build/ and prints the figures. Benchmarks that
# need the test sshd start it themselves. Helpers of the benchmarks (seeding,
# timing scripts) live in bench/helpers/ and are not run on their own.
# A benchmark that fails (a missed target some of them exit with, or an
# error) does not stop the others; they are named at the end and the run
# exits non-zero.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/bin/halvo-core ] || bash scripts/setup.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
failed=()
for b in bench/*.sh bench/*.py; do
  [ "$b" = bench/run.sh ] && continue
  echo "== $b"
  case "$b" in *.py) python3 "$b" ;; *) bash "$b" ;; esac || failed+=("$b")
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "== failed: ${failed[*]}"
  exit 1
fi
