#!/bin/sh
# clang's thread-safety analysis of the module: compiles the module's
# sources (src/) with -Wthread-safety and its lock-order checks, every
# finding an error (the thread-safety preset, in build/thread-safety). Builds
# the objects only; nothing runs. Then the analysis must find the planted
# faults of tests/thread-safety/LockOrderFaults.cpp, one per lock that is
# ordered after the manager's mutex.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
scripts/install-deps.sh native clang

jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset thread-safety >/dev/null
cmake --build --preset thread-safety -j "$jobs"
echo "=== thread-safety analysis: clean"

# The manager's mutex is held only through ManagerLock, which gives the
# analysis the name the later locks are ordered by; a plain guard of it
# would pass the analysis and leave the order unchecked.
if grep -n 'CMutexLockUtil[^;]*m_mutex' src/manager/*.cpp >&2; then
  echo "thread-safety analysis: the manager's mutex is held through" \
    "ManagerLock (src/manager/ManagerLock.h), not a plain guard" >&2
  exit 1
fi

faults=tests/thread-safety/LockOrderFaults.cpp
found=$(clang++ -std=c++17 -fsyntax-only -Wthread-safety -Wthread-safety-beta \
  -Iinclude -Isrc "$faults" 2>&1 || true)
missing=0
for lock in m_mutex m_rwLock; do
  expected="mutex 'g_managerMutexName' must be acquired before '$lock'"
  if ! printf '%s\n' "$found" | grep -qF "$expected"; then
    echo "thread-safety analysis: $faults: not found: $expected" >&2
    missing=1
  fi
done
if [ "$missing" -ne 0 ]; then
  printf '%s\n' "$found" >&2
  exit 1
fi
echo "=== thread-safety analysis: finds the planted lock-order faults"
