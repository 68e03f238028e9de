#!/usr/bin/env bash
# The Windows tabcraft.exe under Wine meeting read-only files, as a user who is not root (Wine
# lets root remove a read-only file, as Windows lets no one): uid 65534 with a Wine prefix of its
# own, in a scratch folder it owns. A read-only table is refused, whichever of the two it is,
# and both old tables stay as they were, still read-only, with nothing left beside them, run
# after run; a read-only leftover that an older version left is removed by the next run; and
# tabgraft refuses a read-only Tarvolen, leaving it as it was, as that user and as root.
# Skipped, saying why, where the user cannot be changed to (not root, or no setpriv).
#
# usage: windowsreadonly.sh WINE TABCRAFT.EXE TABGRAFT.EXE FILEATTRIBUTES.EXE   (called by verify.sh)
set -euo pipefail
wine=$1
fail() { echo "read-only: $*"; exit 1; }
if [ "$(id -u)" != 0 ] || ! setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null; then
  echo "read-only: cannot run as uid 65534 here (needs root and setpriv): read-only tables are not checked"
  exit 0
fi
work=$(mktemp -d)
# The user's own Wine server ends with the check, before its prefix goes.
trap 'asuser "$(dirname "$wine")/wineserver" -k 2>/dev/null || true; rm -rf "$work"' EXIT
cp "$2" "$work/tabcraft.exe"
cp "$3" "$work/tabgraft.exe"
cp "$4" "$work/fileattributes.exe"
chmod 755 "$work"
chown 65534:65534 "$work"
asuser() { # asuser COMMAND...: in the current folder, as uid 65534 with its own Wine prefix
  setpriv --reuid=65534 --regid=65534 --clear-groups -- env HOME="$work" WINEPREFIX="$work/prefix" WINEDEBUG=-all \
    LC_ALL=C.UTF-8 "$@"
}
# The prefix once, and a server of the user's own kept running, as verify.sh does for root's;
# dot-files as Windows has them: hidden only with the attribute. On a loaded machine the first
# start of a prefix can fail, so it is tried three times, and a failure is said.
for attempt in 1 2 3; do
  asuser "$wine" wineboot --init >/dev/null 2>&1 || true
  asuser "$(dirname "$wine")/wineserver" -w 2>/dev/null || true
  asuser "$wine" reg add 'HKCU\Software\Wine' /v ShowDotFiles /d Y /f >/dev/null 2>&1 && break
  [ "$attempt" != 3 ] || fail "the Wine prefix of uid 65534 could not be made: reg add failed three times"
  asuser "$(dirname "$wine")/wineserver" -k 2>/dev/null || true
done
asuser "$(dirname "$wine")/wineserver" -p60 2>/dev/null || true

# A folder of the user's own with maps.dat and two old tables; the names given are made
# read-only as "attrib +r" does.
prepare() { # prepare FOLDER READONLY-NAME...
  local folder=$work/$1
  shift
  mkdir "$folder"
  head -c 19000 /dev/urandom >"$folder/maps.dat"
  printf old0 >"$folder/maps.dat.mac.0"
  printf old1 >"$folder/maps.dat.mac.1"
  chown -R 65534:65534 "$folder"
  local name
  for name in "$@"; do
    [ -e "$folder/$name" ] || { printf left >"$folder/$name"; chown 65534:65534 "$folder/$name"; }
    (cd "$folder" && asuser "$wine" cmd /c attrib +r "$name" >/dev/null 2>&1)
    [ "$(cd "$folder" && asuser "$wine" "$work/fileattributes.exe" "$name" | tr -d '\r')" = "read-only $name" ] ||
      fail "attrib +r did not make $name read-only"
  done
}

runtool() { # runtool TOOL FOLDER: the exit status in $status, the lines in $out and $err
  status=0
  (cd "$work/$2" && asuser "$wine" "$work/$1.exe" </dev/null >"$work/out" 2>"$work/err") || status=$?
  out=$(tr -d '\r' <"$work/out")
  err=$(tr -d '\r' <"$work/err")
}

keptasitwas() { # keptasitwas FOLDER WHICH-IS-READONLY
  local folder=$work/$1
  [ "$(cat "$folder/maps.dat.mac.0")" = old0 ] && [ "$(cat "$folder/maps.dat.mac.1")" = old1 ] ||
    fail "$1: an old table changed"
  [ "$(ls -A "$folder" | tr '\n' ' ')" = "maps.dat maps.dat.mac.0 maps.dat.mac.1 " ] ||
    fail "$1: the folder holds $(ls -A "$folder" | tr '\n' ' ')"
  [ "$(cd "$folder" && asuser "$wine" "$work/fileattributes.exe" "$2" | tr -d '\r')" = "read-only $2" ] ||
    fail "$1: $2 is no longer read-only"
}

prepare first maps.dat.mac.0
for run in 1 2; do
  runtool tabcraft first
  [ "$status" = 1 ] && [ -z "$out" ] && [ "$err" = "tabcraft: cannot replace maps.dat.mac.0: it is read-only" ] ||
    fail "read-only maps.dat.mac.0, run $run: status $status, output '$out', error '$err'"
  keptasitwas first maps.dat.mac.0
done

prepare second maps.dat.mac.1
runtool tabcraft second
[ "$status" = 1 ] &&
  [ "$err" = "tabcraft: cannot replace maps.dat.mac.1: it is read-only; maps.dat.mac.0 was put back as it was" ] ||
  fail "read-only maps.dat.mac.1: status $status, error '$err'"
keptasitwas second maps.dat.mac.1

prepare leftover .maps.dat.mac.0.tmp-ab12cd
runtool tabcraft leftover
[ "$status" = 0 ] && [ "$out" = "File converted." ] && [ -z "$err" ] ||
  fail "with a read-only leftover: status $status, output '$out', error '$err'"
[ "$(ls -A "$work/leftover" | tr '\n' ' ')" = "maps.dat maps.dat.mac.0 maps.dat.mac.1 " ] ||
  fail "the read-only leftover was not removed: $(ls -A "$work/leftover" | tr '\n' ' ')"
# The tables are there now: a read-only Tarvolen beside them.
head -c 1400000 /dev/urandom >"$work/leftover/Tarvolen"
chown 65534:65534 "$work/leftover/Tarvolen"
cp "$work/leftover/Tarvolen" "$work/Tarvolen.before"
(cd "$work/leftover" && asuser "$wine" cmd /c attrib +r Tarvolen >/dev/null 2>&1)
runtool tabgraft leftover
[ "$status" = 1 ] && [ -z "$out" ] && [ "$err" = "tabgraft: cannot open Tarvolen: it is read-only" ] ||
  fail "read-only Tarvolen: status $status, output '$out', error '$err'"
cmp -s "$work/Tarvolen.before" "$work/leftover/Tarvolen" || fail "the read-only Tarvolen changed"

# As root, whom Wine lets write a read-only file, as Windows lets a user with the right to: the
# mark is refused by tabgraft itself.
mkdir "$work/root"
cp "$work/leftover/maps.dat.mac.0" "$work/leftover/maps.dat.mac.1" "$work/Tarvolen.before" "$work/root/"
mv "$work/root/Tarvolen.before" "$work/root/Tarvolen"
(cd "$work/root" && WINEDEBUG=-all "$wine" cmd /c attrib +r Tarvolen >/dev/null 2>&1)
status=0
(cd "$work/root" && WINEDEBUG=-all "$wine" "$work/tabgraft.exe" </dev/null >"$work/out" 2>"$work/err") || status=$?
err=$(tr -d '\r' <"$work/err")
[ "$status" = 1 ] && [ "$err" = "tabgraft: cannot open Tarvolen: it is read-only" ] ||
  fail "read-only Tarvolen, as root: status $status, error '$err'"
cmp -s "$work/Tarvolen.before" "$work/root/Tarvolen" || fail "the read-only Tarvolen changed, as root"
"$(dirname "$wine")/wineserver" -k 2>/dev/null || true

echo "read-only: as a user who is not root, a read-only table is refused (either one), twice, keeping both and" \
  "leaving nothing; a read-only leftover is removed; a read-only Tarvolen is refused, by root too"
