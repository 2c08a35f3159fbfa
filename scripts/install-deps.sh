#!/bin/sh
# Installs what the two builds, the fuzz and coverage builds (clang,
# libFuzzer, llvm's tools) and the checks (valgrind, clang-format,
# clang-tidy) need on Debian 12, and nothing when it is all there already.
# Runs apt-get as root (directly, or through sudo).
set -eu

packages="cmake ninja-build g++ binutils file rapidjson-dev googletest \
libgtest-dev libgmock-dev libbenchmark-dev \
g++-mingw-w64-i686-posix binutils-mingw-w64-i686 wine wine32:i386 \
clang libclang-rt-14-dev llvm valgrind clang-format clang-tidy"

missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" \
    || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
echo "installing:$missing"
export DEBIAN_FRONTEND=noninteractive
# wine32 is an i386 package.
dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
$sudo apt-get update -qq
$sudo apt-get install -y -qq $missing
