#!/bin/sh
# Builds the native Release preset and runs the benchmarks. Arguments go to
# the benchmark binary, e.g.
#   scripts/bench.sh --benchmark_filter='RuleHitPath|SerializeOneHit'
# With no arguments every benchmark runs five times and reports the
# aggregates; single-threaded runs are steadier pinned to one core
# (taskset -c 2 scripts/bench.sh ...).
#
# The benchmark binary prints "***WARNING*** Library was built as DEBUG".
# That is Debian's Google Benchmark library (libbenchmark-dev) speaking of
# its own build, which keeps its assertions; the module and the benchmarks
# themselves are built as Release here. The figures hold; the line can be
# ignored.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh native bench
cmake --preset release >/dev/null
cmake --build --preset release --target kq_bench -j"$(nproc)"
if [ "$#" -eq 0 ]; then
  set -- --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
         --benchmark_enable_random_interleaving=true
fi
echo "=== bench: the \"Library was built as DEBUG\" warning below is Debian's" \
     "Google Benchmark library's own; this build is Release" >&2
exec build/release/bin/kq_bench "$@"
