#!/usr/bin/env bash
# Builds the .tar.gz and .deb packages, installs the .deb and runs both tools from the PATH on
# the sample, as a user who installed the package would. Needs root for dpkg.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=build/package
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --parallel >/dev/null
(cd "$build" && cpack -G "TGZ;DEB" >/dev/null)

deb=$(ls "$build"/tabtools_*.deb)
tgz=$(ls "$build"/tabtools-*.tar.gz)
expected="usr/bin/tabcraft usr/bin/tabgraft usr/share/man/man1/tabcraft.1 usr/share/man/man1/tabgraft.1"
debfiles=$(dpkg-deb -c "$deb")
tgzfiles=$(tar -tzf "$tgz")
for file in $expected; do
  grep -q " \./$file\$" <<<"$debfiles" || { echo "package: $deb lacks $file"; exit 1; }
  grep -q "/${file#usr/}\$" <<<"$tgzfiles" || { echo "package: $tgz lacks ${file#usr/}"; exit 1; }
done

dpkg -i "$deb" >/dev/null
trap 'dpkg -r tabtools >/dev/null 2>&1 || true' EXIT
work=$(mktemp -d)
"$build/sample/makesample" "$work" >/dev/null
cd "$work"
[ "$(command -v tabcraft)" = /usr/bin/tabcraft ] || { echo "package: tabcraft is not on the PATH"; exit 1; }
[ "$(tabcraft)" = "File converted." ]
[ "$(tabgraft)" = "Mapdata inserted." ]
[ "$(stat -c %s Tarvolen)" = 1400000 ]
cmp -s maps.dat.mac.0 <(dd if=Tarvolen bs=1 skip=654656 count=18715 status=none)
cmp -s maps.dat.mac.1 <(dd if=Tarvolen bs=1 skip=1337248 count=18715 status=none)
man -w tabcraft >/dev/null 2>&1 || [ -f /usr/share/man/man1/tabcraft.1 ]
cd "$root" && rm -rf "$work"
echo "package: $(basename "$deb") and $(basename "$tgz") install and run"
