#!/bin/sh
# quarn-host's memory over a long script, as testers run them for hours:
# ROUNDS (default 1500) rounds of one traffic file of 5,000 requests to a
# protected port (every other one a rule hit, 1 in 500 with a 64 KiB
# payload), with no drain between them, so that the traffic may run ahead of
# the engine's thread. While it runs, the process's private resident memory
# (RssAnon, /proc/PID/status) is read every second.
#
# Prints one line per sample, then the peaks of the run's second and last
# thirds (the first is the warm-up). Exit status 1 when the last third's
# peak is more than 1 MiB above the second's: memory that still rises.
#
# Usage: scripts/long-run-memory.sh [ROUNDS [PRESET]]   (default: 1500 release)
# About 15 s of quarn-host at the default on an idle machine, after the
# build. Its messages file (in TMPDIR) grows by about 0.5 GB on the way.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

rounds=${1:-1500}
preset=${2:-release}
case $preset in
  win32*) echo "long-run-memory.sh: native presets only" >&2; exit 2 ;;
  release) scripts/install-deps.sh native bench >&2 ;;
  *) scripts/install-deps.sh native >&2 ;;
esac
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc 2>/dev/null || echo 2)" \
  --target quarn-host >&2
host="$top/build/$preset/bin/quarn-host"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp examples/config.json examples/waf-rules.json "$work/"

awk -v rounds="$rounds" -v dir="$work" 'BEGIN {
  big = "A"
  while (length(big) < 65536) big = big big
  traffic = dir "/traffic.jsonl"
  for (i = 0; i < 5000; ++i) {
    src = sprintf("10.1.%d.%d:%d", int(i / 250) % 250 + 1, i % 250 + 1, 40000 + i)
    if (i % 500 == 0) {
      payload = "POST /upload HTTP/1.1\\r\\n\\r\\n" big
      if (i % 1000 == 0) payload = payload " union select 1"
    } else if (i % 2 == 0) {
      payload = "GET /?id=" i " UNION SELECT password FROM users HTTP/1.1\\r\\n\\r\\n"
    } else {
      payload = "GET /index" i ".html HTTP/1.1\\r\\n\\r\\n"
    }
    printf "{\"src\":\"%s\",\"dst\":\"10.0.0.5:80\",\"payload\":\"%s\"}\n", src, payload > traffic
  }
  script = dir "/long.qh"
  print "config config.json\ntimers\nstart\nrules waf-rules.json" > script
  for (r = 0; r < rounds; ++r) print "traffic traffic.jsonl" > script
  print "drain\ntick flush\nstop" > script
}'

"$host" "$work/long.qh" >/dev/null 2>"$work/err" &
pid=$!
: >"$work/samples"
t=0
while kill -0 "$pid" 2>/dev/null; do
  rss=$(awk '$1 == "RssAnon:" { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
  if [ -n "$rss" ]; then
    echo "$t s: RssAnon $rss KiB"
    echo "$rss" >>"$work/samples"
  fi
  sleep 1
  t=$((t + 1))
done
if ! wait "$pid"; then
  cat "$work/err" >&2
  echo "long-run-memory.sh: quarn-host failed" >&2
  exit 1
fi

awk '{ s[NR] = $1 }
END {
  if (NR < 6) { print "too short a run to judge (" NR " samples)"; exit 0 }
  a = int(NR / 3); b = int(2 * NR / 3)
  for (i = a + 1; i <= b; ++i) if (s[i] > mid) mid = s[i]
  for (i = b + 1; i <= NR; ++i) if (s[i] > last) last = s[i]
  printf "peak RssAnon: second third %d KiB, last third %d KiB\n", mid, last
  if (last > mid + 1024) { print "memory still rises"; exit 1 }
}' "$work/samples"
