#!/bin/sh
# Installs on Debian 12 what the named groups need, and nothing when it is
# all there already. Runs apt-get as root (directly, or through sudo). Each
# script asks for the groups it needs, so that a lint or a fuzz run does not
# install Wine.
#
# Usage: scripts/install-deps.sh [GROUP...]   (no group: all of them)
#   native    the native builds and their tests, and jq for quarn-host's
#             JSON lines (always installed)
#   bench     Google Benchmark, for the Release preset's benchmarks
#   win32     mingw-w64 (i686, posix threads) and Wine, for the win32 presets
#   clang     clang, libFuzzer and llvm's tools: the fuzz, coverage and
#             thread-safety presets
#   valgrind  the demo under memcheck
#   lint      clang-format and clang-tidy
set -eu

groups=${*:-"bench win32 clang valgrind lint"}
packages="cmake ninja-build g++ binutils file rapidjson-dev googletest \
libgtest-dev libgmock-dev jq"
foreign=""
for group in $groups; do
  case $group in
    native) ;;
    bench) packages="$packages libbenchmark-dev" ;;
    win32)
      packages="$packages g++-mingw-w64-i686-posix binutils-mingw-w64-i686 wine wine32:i386"
      foreign=i386 ;;
    clang) packages="$packages clang libclang-rt-14-dev llvm" ;;
    valgrind) packages="$packages valgrind" ;;
    lint) packages="$packages clang-format clang-tidy" ;;
    *) echo "install-deps.sh: unknown group $group" >&2; exit 2 ;;
  esac
done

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
if [ -n "$foreign" ]; then
  dpkg --print-foreign-architectures | grep -qx "$foreign" ||
    $sudo dpkg --add-architecture "$foreign"
fi
$sudo apt-get update -qq
$sudo apt-get install -y -qq $missing
