#!/bin/sh
# The module's memory in the demo's process: quarn-host runs the demo's
# steps from a pipe, one at a time, and after each step the process's
# private resident memory is read from /proc/<pid>/status (RssAnon: the
# anonymous pages it has touched, its heaps and thread stacks, which is what
# Windows counts as private bytes once they are in use) and
# /proc/<pid>/smaps_rollup (Private_Clean + Private_Dirty: that and the
# private pages of its mapped files). Under Wine the Windows process is one
# Linux process, Wine's own memory included; the differences between the
# steps are the module's. Each step ends with `running`, whose answer tells
# that quarn-host has done the step before the memory is read.
#
#   loaded   the manager made and the configuration pushed (config)
#   started  after timers and start
#   traffic  after the rules, the demo's traffic and its hits (drain)
#
# Usage: scripts/memory.sh [preset...]   (default: debug win32 win32-release)
# Prints one line per preset and step, in KiB, with the thread count.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

presets=${*:-"debug win32 win32-release"}
groups=native
case " $presets " in *" win32"*) groups="$groups win32" ;; esac
# shellcheck disable=SC2086
scripts/install-deps.sh $groups >&2
jobs=$(nproc 2>/dev/null || echo 2)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The value of `key` in /proc/<pid>/<file>, in KiB.
kib() { awk -v key="$3:" '$1 == key { print $2; exit }' "/proc/$1/$2"; }
private() {
  awk '$1 == "Private_Clean:" || $1 == "Private_Dirty:" { n += $2 } END { print n }' \
    "/proc/$1/smaps_rollup"
}

measure() {
  preset=$1
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" --target quarn-host >&2
  case $preset in
    win32*)
      "build/$preset/wine-boot.sh"
      runner="$top/build/$preset/wine-run.sh"
      host="$top/build/$preset/bin/quarn-host.exe" ;;
    *)
      runner=""
      host="$top/build/$preset/bin/quarn-host" ;;
  esac
  rm -f "$work/in" "$work/out"
  mkfifo "$work/in"
  # The demo's files are named relative to examples/.
  (cd examples && exec $runner "$host" - <"$work/in" >"$work/out" 2>"$work/err") &
  pid=$!
  exec 3>"$work/in"
  answers=0
  for step in loaded started traffic; do
    case $step in
      loaded) printf 'config config.json\n' >&3 ;;
      started) printf 'timers\nstart\n' >&3 ;;
      traffic) printf 'rules waf-rules.json\ntraffic traffic.jsonl\ndrain\n' >&3 ;;
    esac
    printf 'running\n' >&3
    answers=$((answers + 1))
    while [ "$(grep -c '"command":"running"' "$work/out" || true)" -lt "$answers" ]; do
      kill -0 "$pid" 2>/dev/null || { cat "$work/err" >&2; exit 1; }
      sleep 0.1
    done
    echo "$preset $step: RssAnon $(kib "$pid" status RssAnon) KiB," \
      "private $(private "$pid") KiB, VmRSS $(kib "$pid" status VmRSS) KiB," \
      "threads $(kib "$pid" status Threads)"
  done
  exec 3>&-
  wait "$pid"
  case $preset in win32*) "build/$preset/wine-boot.sh" stop ;; esac
}

for preset in $presets; do measure "$preset"; done
