#!/bin/sh
# The main job: builds the stand-in agent quarn-host in both builds and runs
# the examples' walk along the module's whole road (examples/demo.qh),
# natively and as the 32-bit Windows DLL under Wine.
#
# Standard output is exactly the JSON lines of the native run, as quarn-host
# prints them, so that `scripts/demo.sh | jq .` works. Everything else goes
# to standard error: the installation of what is missing, the builds, the
# headings, each run's summary table and the comparison of both builds'
# lines. The module's log goes to build/<preset>/demo.log, each run's lines
# to build/<preset>/demo.out.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
scripts/install-deps.sh native win32 >&2

# KQ_JOBS=N: N jobs at once for the builds and the tests; by default as many
# as the cores nproc counts (taskset narrows them).
jobs=${KQ_JOBS:-$(nproc 2>/dev/null || echo 2)}
for preset in debug win32; do
  echo "=== $preset: build quarn-host" >&2
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" --target quarn-host >&2
done

echo "=== native (Linux x86-64): quarn-host --summary examples/demo.qh" >&2
build/debug/bin/quarn-host --summary --log build/debug/demo.log examples/demo.qh |
  tee build/debug/demo.out
echo "=== win32 (kivorQuarn.dll under Wine): quarn-host.exe --summary examples/demo.qh" >&2
build/win32/wine-boot.sh
trap 'build/win32/wine-boot.sh stop' EXIT
build/win32/wine-run.sh build/win32/bin/quarn-host.exe --summary \
  --log build/win32/demo.log examples/demo.qh >build/win32/demo.out
mask='s/"hittime":"[^"]*"/"hittime":"-"/g'
if [ "$(sed "$mask" build/debug/demo.out)" = "$(sed "$mask" build/win32/demo.out)" ]; then
  echo "=== both builds printed the same lines (hit times apart)" >&2
else
  echo "=== the builds' outputs differ:" >&2
  diff build/debug/demo.out build/win32/demo.out >&2 || true
  exit 1
fi
