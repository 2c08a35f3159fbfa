#!/bin/sh
# Runs the main demo scenario (quarn-host examples/demo.qh) of the native
# Debug build under valgrind's memcheck. Any memory error, and any block definitely or indirectly lost
# at exit, fails it; the summary is printed, the whole report kept in
# build/debug/valgrind-demo.log.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
scripts/install-deps.sh native valgrind

jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset debug >/dev/null
cmake --build --preset debug -j "$jobs" --target quarn-host

log=build/debug/valgrind-demo.log
status=0
valgrind --tool=memcheck --error-exitcode=1 --leak-check=full \
  --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect \
  --log-file="$log" build/debug/bin/quarn-host --summary examples/demo.qh \
  >build/debug/valgrind-demo.out 2>&1 ||
  status=$?
sed -n 's/^==[0-9]*== //p' "$log" | grep -E 'ERROR SUMMARY|definitely lost|indirectly lost|possibly lost|still reachable|in use at exit'
if [ "$status" -ne 0 ]; then
  echo "=== valgrind: the demo failed (exit $status):"
  cat "$log"
  exit 1
fi
echo "=== valgrind: the demo is clean"
