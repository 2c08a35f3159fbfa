#!/bin/sh
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer: the fuzz preset, in build/fuzz) and runs each
# for a bounded time from its seed corpus, with its dictionary, as many at
# once as there are cores. A crash, a sanitizer report, a leak or an input that runs longer
# than 10 s fails the run; the input that did it is kept in
# build/fuzz/artifacts/ (it belongs in fuzz/corpus/<target>/ with the fix,
# where every build's tests replay it).
#
# Usage: scripts/fuzz.sh [SECONDS [TARGET...]]   (default: 30 s, all four)
#   targets: push_document push_config port_text engine_event
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
scripts/install-deps.sh native clang

seconds=${1:-30}
[ $# -gt 0 ] && shift
targets=${*:-"push_document push_config port_text engine_event"}
jobs=$(nproc 2>/dev/null || echo 2)
build=build/fuzz

start=$(date +%s)
# The fuzz preset: no NDEBUG, as RapidJSON's assertions are part of what the
# targets look for; pointer-overflow left out, since Debian's RapidJSON
# computes an offset from a null stack pointer inside its writer: harmless,
# and not our code.
cmake --preset fuzz >/dev/null
names=""
for t in $targets; do names="$names ${t}_fuzzer"; done
# shellcheck disable=SC2086
cmake --build --preset fuzz -j "$jobs" --target $names
echo "=== fuzz: built in $(( $(date +%s) - start )) s"

mkdir -p "$build/artifacts" "$build/logs"
export KVR_LOG_LEVEL=1 UBSAN_OPTIONS=print_stacktrace=1
unset KIVOR_NET_OUT KVR_LOG_FILE

run() {
  t=$1
  case $t in
    push_document | push_config) dict=-dict=fuzz/push_document.dict ;;
    port_text) dict=-dict=fuzz/port_text.dict ;;
    *) dict="" ;;
  esac
  # New inputs go to the build's corpus; the seeds stay as they are.
  mkdir -p "$build/corpus/$t"
  "$build/bin/${t}_fuzzer" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 $dict \
    -artifact_prefix="$build/artifacts/$t-" \
    "$build/corpus/$t" "fuzz/corpus/$t" >"$build/logs/$t.log" 2>&1
}

report() {
  t=$1
  status=$2
  log="$build/logs/$t.log"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  cov=$(grep -E '^#[0-9]+' "$log" | grep -o 'cov: [0-9]* ft: [0-9]*' | tail -n 1)
  if [ "$status" -eq 0 ]; then
    echo "=== fuzz: $t: ${execs:-?} inputs, ${cov:-no coverage line}"
  else
    echo "=== fuzz: $t FAILED (exit $status); the end of $log:"
    tail -n 60 "$log"
    ls "$build/artifacts/$t-"* 2>/dev/null | sed 's/^/    input: /'
    failed=1
  fi
}

failed=0
set -- $targets
while [ $# -gt 0 ]; do
  batch=""
  pids=""
  n=0
  while [ $# -gt 0 ] && [ "$n" -lt "$jobs" ]; do
    run "$1" &
    pids="$pids $!"
    batch="$batch $1"
    n=$((n + 1))
    shift
  done
  for t in $batch; do
    pids=${pids# }
    pid=${pids%% *}
    pids=${pids#"$pid"}
    status=0
    wait "$pid" || status=$?
    report "$t" "$status"
  done
done
echo "=== fuzz: done in $(( $(date +%s) - start )) s"
exit "$failed"
