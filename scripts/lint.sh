#!/bin/sh
# Checks the project's own sources: their layout against .clang-format
# (every C and C++ file in the repository), and clang-tidy's checks of
# .clang-tidy over the native Debug build's units of the module, the agent
# stand-ins, the simulated engine, the fuzz targets, the tools, the examples
# and the benchmarks. Any difference or finding fails it.
#
# The tests' units are left out of clang-tidy by default: with GoogleTest's
# and GoogleMock's headers they take more than two thirds of its time (on 2
# cores about 60 s without them, 210 s with them). --all takes them in, as
# CI does.
#
# Usage: scripts/lint.sh [--all]
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
scripts/install-deps.sh native lint

dirs="src|include|agent|sim|fuzz|tools|examples|bench"
[ "${1:-}" = --all ] && dirs="$dirs|tests"
jobs=$(nproc 2>/dev/null || echo 2)
start=$(date +%s)

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  files=$(git ls-files '*.c' '*.cpp' '*.h')
else
  files=$(find src include agent sim fuzz tools examples bench tests \
    -name '*.c' -o -name '*.cpp' -o -name '*.h' 2>/dev/null)
fi
echo "=== lint: clang-format"
status=0
unformatted=""
for f in $files; do
  clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || unformatted="$unformatted $f"
done
if [ -n "$unformatted" ]; then
  for f in $unformatted; do clang-format "$f" | diff -u "$f" - || true; done | head -n 300
  echo "=== lint: clang-format: laid out otherwise than .clang-format says:$unformatted"
  status=1
else
  echo "=== lint: clang-format: $(echo $files | wc -w) files as .clang-format says"
fi

echo "=== lint: clang-tidy"
cmake --preset debug >/dev/null  # compile_commands.json
units=$(sed -n 's/^ *"file": "\(.*\)",*$/\1/p' build/debug/compile_commands.json |
  grep -E "^$top/($dirs)/" | sort -u)
# shellcheck disable=SC2086
echo $units | xargs -n 4 -P "$jobs" clang-tidy -p build/debug --quiet \
  --warnings-as-errors='*' >build/debug/clang-tidy.log 2>&1 || tidy=$?
if [ "${tidy:-0}" -ne 0 ]; then
  grep -E 'warning:|error:' build/debug/clang-tidy.log | sed "s#^$top/##" | sort -u
  echo "=== lint: clang-tidy found the above (build/debug/clang-tidy.log)"
  status=1
else
  echo "=== lint: clang-tidy: $(echo $units | wc -w) units clean"
fi
echo "=== lint: done in $(( $(date +%s) - start )) s"
exit "$status"
