#!/bin/sh
# clang's thread-safety analysis of the module: compiles the module's
# sources (src/) with -Wthread-safety and its lock-order checks, every
# finding an error. Builds the objects only; nothing runs.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
CC=clang CXX=clang++ cmake -S . -B build/thread-safety -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DKQ_BUILD_TESTS=OFF -DKQ_WERROR=OFF -DKQ_THREAD_SAFETY=ON >/dev/null
cmake --build build/thread-safety -j "$jobs" --target kivorQuarn_objects
echo "=== thread-safety analysis: clean"
