#!/bin/sh
# Builds everything and runs every test in both builds: native Debug
# (warnings as errors), ASan+UBSan and TSan (with a one-minute soak of the
# manager; KQ_CI_SOAK_SECONDS sets another length), the Release build with the
# benchmarks (built, and run once briefly), and the 32-bit Windows build
# under Wine. Usage: scripts/test-all.sh [preset...]
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
presets=${*:-"debug asan tsan release win32"}

for preset in $presets; do
  echo "=== $preset: configure and build"
  start=$(date +%s)
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  if [ "$preset" = win32 ]; then
    build/win32/wine-boot.sh
    trap 'build/win32/wine-boot.sh stop' EXIT
  fi
  echo "=== $preset: test"
  ctest --preset "$preset" -j "$jobs"
  if [ "$preset" = tsan ]; then
    # The soak again, for a minute: host, timer and engine threads together.
    echo "=== tsan: soak for ${KQ_CI_SOAK_SECONDS:-60} s"
    (cd build/tsan/tests/manager &&
      KQ_SOAK_SECONDS=${KQ_CI_SOAK_SECONDS:-60} TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
        ../../bin/manager_soak_test)
  fi
  if [ "$preset" = release ] && [ -x build/release/bin/kq_bench ]; then
    build/release/bin/kq_bench --benchmark_min_time=0.01 >/dev/null
  fi
  [ "$preset" = win32 ] && build/win32/wine-boot.sh stop && trap - EXIT
  echo "=== $preset: done in $(( $(date +%s) - start )) s"
done
