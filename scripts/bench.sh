#!/bin/sh
# Builds the native Release preset and runs the benchmarks. Arguments go to
# the benchmark binary, e.g.
#   scripts/bench.sh --benchmark_filter='RuleHitPath|SerializeOneHit'
# With no arguments every benchmark runs five times and reports the
# aggregates; single-threaded runs are steadier pinned to one core
# (taskset -c 2 scripts/bench.sh ...).
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target kq_bench -j"$(nproc)"
if [ "$#" -eq 0 ]; then
  set -- --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
         --benchmark_enable_random_interleaving=true
fi
exec build/release/bin/kq_bench "$@"
