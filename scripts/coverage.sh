#!/bin/sh
# Line and branch coverage of the module's sources (src/) by the native
# tests: builds them with clang's source-based coverage (the coverage
# preset, in build/coverage), runs every test, and prints each file's line
# and branch coverage and the lines no test reaches. No threshold: the list is there to find the error
# paths that no test takes. The report is also kept in
# build/coverage/coverage.txt.
#
# Usage: scripts/coverage.sh
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
scripts/install-deps.sh native clang

jobs=$(nproc 2>/dev/null || echo 2)
build=build/coverage

start=$(date +%s)
cmake --preset coverage >/dev/null
cmake --build --preset coverage -j "$jobs"

# The preset's test environment names one pooled file per binary below
# build/coverage/profiles (%4m merges the processes' counts as they end), not
# one per test process.
profiles="$top/$build/profiles"
rm -rf "$profiles"
mkdir -p "$profiles"
ctest --preset coverage -j "$jobs" >"$build/ctest.log" 2>&1 ||
  { tail -n 40 "$build/ctest.log"; echo "=== coverage: tests failed"; exit 1; }
llvm-profdata merge -sparse "$profiles"/*.profraw -o "$build/merged.profdata"

# Every binary that carries the module's code: the shared library and the
# test executables that link its objects.
objects=""
for f in "$build"/bin/* "$build"/bin/*/*; do
  [ -f "$f" ] && [ -x "$f" ] || continue
  case $(file -b "$f") in ELF*) objects="$objects -object=$f" ;; esac
done
objects=${objects# -object=}

report="$build/coverage.txt"
# Functions of the same name but other code in different binaries (each
# binary's main, the two builds of the simulated engine) make llvm-cov warn
# of "mismatched data"; none of them is the module's.
llvm-cov report $objects -instr-profile="$build/merged.profdata" \
  -show-region-summary=false -show-instantiation-summary=false \
  "$top/src" 2>"$build/llvm-cov.err" | sed "s#$top/##" >"$report"
grep -q '^TOTAL' "$report" || { cat "$build/llvm-cov.err" >&2; echo "=== coverage: no report"; exit 1; }
{
  echo
  echo "Lines no test reaches:"
  llvm-cov export $objects -instr-profile="$build/merged.profdata" -format=lcov \
    "$top/src" 2>>"$build/llvm-cov.err" | awk -v top="$top/" '
      function flush() {
        if (file != "" && ranges != "") print "  " file ":" ranges
        ranges = ""; first = last = -1
      }
      function close_range() {
        if (first < 0) return
        ranges = ranges " " (first == last ? first : first "-" last)
      }
      /^SF:/ { flush(); file = substr($0, 4); sub(top, "", file) }
      /^DA:/ {
        split(substr($0, 4), a, ",")
        if (a[2] != 0) next
        if (first >= 0 && a[1] == last + 1) { last = a[1]; next }
        close_range(); first = last = a[1]
      }
      /^end_of_record/ { close_range(); flush(); file = "" }
    '
} >>"$report"
grep -v 'functions have mismatched data' "$build/llvm-cov.err" >&2 || true
cat "$report"
echo "=== coverage: done in $(( $(date +%s) - start )) s"
