#!/bin/sh
# The boot of a build's Wine prefix (cmake/wine-boot.sh.in), on two prefixes
# of this test's own, a/ and b/ below DIR, each with its wine-boot.sh and
# wine-run.sh:
#   - both new and booted at once, a/ by two boots at the same time as two
#     builds sharing it would: each boot succeeds without a rebuild, each
#     prefix is whole afterwards (the units that need tmpfile() pass in it)
#     and has one wineserver;
#   - `stop` ends a second server of its prefix too, as a racing first start
#     leaves one, and the programs of both;
#   - a prefix whose registry lacks TEMP and TMP, as a set-up cut short
#     leaves it, fails those units with their message, not a crash; the next
#     boot says it is broken, rebuilds it, and the units pass.
# Usage: WineBootTest.sh DIR UNITS_EXE WINESERVER
set -u
dir=$1
units=$2
wineserver=$3
a=$dir/a
b=$dir/b

fail() {
  echo "FAIL: $*"
  exit 1
}

# The processes of Wine whose environment names the prefix $1, from /proc
# (a minimal system has no pgrep): with $2 = servers its wineservers only,
# else its programs too.
processes_of() {
  for proc in /proc/[0-9]*; do
    case $(readlink "$proc/exe" 2>/dev/null) in
      */wineserver*) ;;
      */wine | */wine64 | */wine-preloader | */wine64-preloader)
        [ "${2:-}" = servers ] && continue ;;
      *) continue ;;
    esac
    if tr '\0' '\n' 2>/dev/null <"$proc/environ" | grep -qxF "WINEPREFIX=$1"; then
      echo "${proc#/proc/}"
    fi
  done
}

# The units that need tmpfile(), run in the prefix of $1 (a or b); their
# output in $1/units.out.
units() {
  (cd "$dir/$1" && ./wine-run.sh "$units" \
    --gtest_filter='ScriptReaderTest.*:OutputTest.*' >units.out 2>&1)
}

cleanup() {
  for p in "$a" "$b"; do
    "$p/wine-boot.sh" stop
    rm -rf "$p/wineprefix" "$p/wineprefix.moved"
  done
}
trap cleanup EXIT
cleanup

echo "--- two new prefixes, a/ booted twice at once, b/ beside them"
"$a/wine-boot.sh" 2>"$a/boot1.err" &
boot1=$!
"$a/wine-boot.sh" 2>"$a/boot2.err" &
boot2=$!
"$b/wine-boot.sh" 2>"$b/boot.err" &
boot3=$!
for job in "$boot1:$a/boot1.err" "$boot2:$a/boot2.err" "$boot3:$b/boot.err"; do
  wait "${job%%:*}" || { cat "${job#*:}"; fail "a boot failed: ${job#*:}"; }
  if [ -s "${job#*:}" ]; then
    cat "${job#*:}"
    fail "a new prefix was not whole after its first start: ${job#*:}"
  fi
done
for p in a b; do
  units "$p" || { cat "$dir/$p/units.out"; fail "the tmpfile() units fail in $p/"; }
  n=$(processes_of "$dir/$p/wineprefix" servers | wc -l)
  [ "$n" -eq 1 ] || fail "$n wineservers run for $p/, not one"
done

echo "--- stop ends a second server of the prefix"
# The prefix's first server keeps running for the directory moved aside; a
# new one starts for the directory now at its path, and both carry its name.
mv "$a/wineprefix" "$a/wineprefix.moved"
mkdir "$a/wineprefix"
WINEPREFIX=$a/wineprefix "$wineserver" -p </dev/null >/dev/null 2>&1
n=$(processes_of "$a/wineprefix" servers | wc -l)
[ "$n" -eq 2 ] || fail "the test made $n wineservers for a/, not two"
"$a/wine-boot.sh" stop
left=$(processes_of "$a/wineprefix")
[ -z "$left" ] || fail "processes of Wine for a/ left running after stop: $left"

echo "--- a prefix without TEMP and TMP is rebuilt"
"$b/wine-boot.sh" stop
sed -i '/^"TEMP"=/d; /^"TMP"=/d' "$b/wineprefix/system.reg" "$b/wineprefix/user.reg"
status=0
units b || status=$?
[ "$status" -eq 1 ] || { cat "$b/units.out"; fail "the units ended with status $status, not 1, in a prefix without TEMP"; }
grep -q 'std::tmpfile() failed' "$b/units.out" ||
  { cat "$b/units.out"; fail "the units do not say that tmpfile() failed"; }
"$b/wine-boot.sh" 2>"$b/boot.err" || { cat "$b/boot.err"; fail "the boot of the broken b/ failed"; }
grep -q "is broken (%TEMP% does not resolve); rebuilding it" "$b/boot.err" ||
  { cat "$b/boot.err"; fail "the boot did not say that b/ was broken"; }
units b || { cat "$b/units.out"; fail "the tmpfile() units fail in the rebuilt b/"; }
echo "PASS"
