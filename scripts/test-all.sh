#!/bin/sh
# Builds everything and runs every test in both builds: native Debug
# (warnings as errors), ASan+UBSan and TSan (with a one-minute soak of the
# manager; KQ_CI_SOAK_SECONDS sets another length), the Release build with the
# benchmarks (built, and run once briefly), and the 32-bit Windows DLL under
# Wine, as the Debug build and as the Release build the package ships; then
# the tests that meet the agent's libraries against the edge flavour of
# their stand-ins, natively under TSan and under Wine (agent/README.md). A
# failed test fails the run: nothing is run again (the one exception, a run
# in which Wine's own process died of SIGSEGV at its end, is the runner's:
# cmake/wine-run.sh.in; their count is printed). In the edge builds a test
# listed in tests/edge-known-failures.txt, failing by the module's fault
# until it is fixed, is shown and does not fail the run.
# Usage: scripts/test-all.sh [preset...]
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

# KQ_JOBS=N: N jobs at once for the builds and the tests; by default as many
# as the cores nproc counts (taskset narrows them).
jobs=${KQ_JOBS:-$(nproc 2>/dev/null || echo 2)}
presets=${*:-"debug asan tsan release win32 win32-release tsan-edge win32-edge"}

groups=native
for preset in $presets; do
  case $preset in
    release) groups="$groups bench" ;;
    win32*) groups="$groups win32" ;;
  esac
done
# shellcheck disable=SC2086
scripts/install-deps.sh $groups

# The edge builds' tests: they wait more than they compute (the edge
# flavour's logger and network are slow by design), so three run per core.
# A failure listed in tests/edge-known-failures.txt is shown, not counted;
# a listed test that passes is named, so that its line can go.
edge_tests() {
  preset=$1
  failedLog="build/$preset/Testing/Temporary/LastTestsFailed.log"
  rm -f "$failedLog"
  if ctest --preset "$preset" -j $((jobs * 3)); then
    failed=""
  elif [ -s "$failedLog" ]; then
    failed=$(sed 's/^[0-9]*://' "$failedLog")
  else
    return 1
  fi
  known=$(sed 's/#.*//' tests/edge-known-failures.txt | awk 'NF { print $1 }')
  unexpected=""
  for t in $failed; do
    echo "$known" | grep -qxF "$t" || unexpected="$unexpected $t"
  done
  passed=""
  for t in $known; do
    echo "$failed" | grep -qxF "$t" || passed="$passed $t"
  done
  if [ -n "$passed" ]; then
    echo "=== $preset: listed in tests/edge-known-failures.txt, and passed:$passed"
  fi
  if [ -n "$failed" ] && [ -z "$unexpected" ]; then
    echo "=== $preset: failed by the module's fault, as tests/edge-known-failures.txt lists: $(echo "$failed" | tr '\n' ' ')"
  fi
  if [ -n "$unexpected" ]; then
    echo "=== $preset: failed, and not listed in tests/edge-known-failures.txt:$unexpected"
    return 1
  fi
}

for preset in $presets; do
  echo "=== $preset: configure and build"
  start=$(date +%s)
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  case $preset in
    win32*)
      "build/$preset/wine-boot.sh"
      trap '"build/$preset/wine-boot.sh" stop' EXIT ;;
  esac
  echo "=== $preset: test"
  rm -f "build/$preset/wine-crashes.log"
  case $preset in
    *-edge) edge_tests "$preset" ;;
    *) ctest --preset "$preset" -j "$jobs" ;;
  esac
  if [ "$preset" = tsan ]; then
    # The soak again, for a minute: host, timer and engine threads together,
    # under the preset's sanitizer options.
    soak=${KQ_CI_SOAK_SECONDS:-60}
    echo "=== tsan: soak for $soak s"
    KQ_SOAK_SECONDS=$soak ctest --preset tsan -R '^QuarnMgrSoakTest\.' \
      --timeout $((soak + 120))
  fi
  if [ "$preset" = release ] && [ -x build/release/bin/kq_bench ]; then
    # Debian's Google Benchmark library prints "***WARNING*** Library was
    # built as DEBUG": it speaks of that library's own build, not of this
    # Release build (scripts/bench.sh).
    build/release/bin/kq_bench --benchmark_min_time=0.01 >/dev/null
  fi
  case $preset in
    win32*)
      "build/$preset/wine-boot.sh" stop && trap - EXIT
      crashes="build/$preset/wine-crashes.log"
      if [ -s "$crashes" ]; then
        echo "=== $preset: Wine itself died at a process's end $(wc -l <"$crashes") time(s); each such run was run once more ($crashes)"
      fi ;;
  esac
  echo "=== $preset: done in $(( $(date +%s) - start )) s"
done
