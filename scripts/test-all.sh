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
# cmake/wine-run.sh.in; their count is printed).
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

# The edge builds' tests wait more than they compute (the edge flavour's
# logger and network are slow by design), so three run per core.
edge_tests() {
  ctest --preset "$1" -j $((jobs * 3))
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
