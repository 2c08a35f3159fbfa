#!/bin/sh
# The main job: builds the stand-in agent quarn-host in both builds and runs
# the examples' walk along the module's whole road (examples/demo.qh),
# natively and as the 32-bit Windows DLL under Wine. Standard output is the
# JSON lines quarn-host prints; the summary table follows on standard error.
# The module's log goes to build/<preset>/demo.log.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
for preset in debug win32; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" --target quarn_host
done

echo "=== native (Linux x86-64): quarn-host --summary examples/demo.qh"
build/debug/bin/quarn-host --summary --log build/debug/demo.log examples/demo.qh |
  tee build/debug/demo.out
echo
echo "=== win32 (kivorQuarn.dll under Wine): quarn-host.exe --summary examples/demo.qh"
build/win32/wine-boot.sh
trap 'build/win32/wine-boot.sh stop' EXIT
build/win32/wine-run.sh build/win32/bin/quarn-host.exe --summary \
  --log build/win32/demo.log examples/demo.qh | tee build/win32/demo.out
echo
mask='s/"hittime":"[^"]*"/"hittime":"-"/g'
if [ "$(sed "$mask" build/debug/demo.out)" = "$(sed "$mask" build/win32/demo.out)" ]; then
  echo "=== both builds printed the same lines (hit times apart)"
else
  echo "=== the builds' outputs differ:"
  diff build/debug/demo.out build/win32/demo.out || true
  exit 1
fi
