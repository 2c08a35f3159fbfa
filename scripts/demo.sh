#!/bin/sh
# The main job: builds both targets and runs the stand-in host against the
# simulated engine, natively and as the 32-bit Windows DLL under Wine,
# printing what happened.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
for preset in debug win32; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" --target quarn_demo
done

echo "=== native (Linux x86-64)"
build/debug/bin/quarn_demo
echo
echo "=== win32 (kivorQuarn.dll under Wine)"
build/win32/wine-boot.sh
build/win32/wine-run.sh build/win32/bin/quarn_demo.exe
build/win32/wine-boot.sh stop
