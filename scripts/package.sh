#!/usr/bin/env bash
# Builds the .tar.gz and .deb packages, installs the .deb and runs both tools from the PATH on
# the sample, as a user who installed the package would (needs root for dpkg). Then builds the
# Windows zip with MinGW-w64, checks what it holds, and runs both .exe files from the unpacked
# zip under Wine on the sample.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=build/package
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --parallel >/dev/null
(cd "$build" && cpack -G "TGZ;DEB" >/dev/null)
version=$(sed -n 's/^project(tabtools VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

deb=$(ls "$build"/tabtools_"$version"_*.deb)
tgz=$(ls "$build"/tabtools-"$version"-*.tar.gz)
expected="usr/bin/tabcraft usr/bin/tabgraft usr/share/man/man1/tabcraft.1 usr/share/man/man1/tabgraft.1"
debfiles=$(dpkg-deb -c "$deb")
tgzfiles=$(tar -tzf "$tgz")
for file in $expected; do
  grep -q " \./$file\$" <<<"$debfiles" || { echo "package: $deb lacks $file"; exit 1; }
  grep -q "/${file#usr/}\$" <<<"$tgzfiles" || { echo "package: $tgz lacks ${file#usr/}"; exit 1; }
done

# The tools on the sample, from wherever the caller says they are.
trysample() { # trysample FOLDER TABCRAFT TABGRAFT
  "$build/sample/makesample" "$1" >/dev/null
  (
    cd "$1"
    [ "$($2 | tr -d '\r')" = "File converted." ]
    [ "$($3 | tr -d '\r')" = "Mapdata inserted." ]
    [ "$(stat -c %s Tarvolen)" = 1400000 ]
    cmp -s maps.dat.mac.0 <(dd if=Tarvolen bs=1 skip=654656 count=18715 status=none)
    cmp -s maps.dat.mac.1 <(dd if=Tarvolen bs=1 skip=1337248 count=18715 status=none)
  )
}

dpkg -i "$deb" >/dev/null
trap 'dpkg -r tabtools >/dev/null 2>&1 || true' EXIT
work=$(mktemp -d)
[ "$(command -v tabcraft)" = /usr/bin/tabcraft ] || { echo "package: tabcraft is not on the PATH"; exit 1; }
[ "$(tabcraft --version)" = "tabcraft $version" ]
trysample "$work/deb" tabcraft tabgraft
man -w tabcraft >/dev/null 2>&1 || [ -f /usr/share/man/man1/tabcraft.1 ]
echo "package: $(basename "$deb") and $(basename "$tgz") install and run"

mingw=build/package-mingw
cmake -S . -B "$mingw" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_TESTING=OFF >/dev/null
cmake --build "$mingw" --parallel >/dev/null
(cd "$mingw" && cpack -G ZIP >/dev/null)
zip=$mingw/tabtools-$version-win64.zip
[ -f "$zip" ] || { echo "package: no $zip"; exit 1; }
zipfiles=$(cmake -E tar tf "$zip" | sort | tr '\n' ' ')
top=tabtools-$version-win64
want="$top/CHANGELOG.txt $top/LICENSE.txt $top/README.txt $top/tabcraft.exe $top/tabgraft.exe "
[ "$zipfiles" = "$want" ] || { echo "package: $zip holds $zipfiles, not $want"; exit 1; }
(mkdir -p "$work/zip" && cd "$work/zip" && cmake -E tar xf "$root/$zip")
for text in CHANGELOG LICENSE README; do # CR LF on every line, for Notepad
  ! grep -qv $'\r$' "$work/zip/$top/$text.txt" || { echo "package: $text.txt has a line without CR LF"; exit 1; }
done
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
export WINEPREFIX=$root/build/wineprefix WINEDEBUG=-all
"$wine" wineboot --init >/dev/null 2>&1 || true
unpacked=$work/zip/$top
for tool in tabcraft tabgraft; do
  [ "$("$wine" "$unpacked/$tool.exe" --version | tr -d '\r')" = "$tool $version" ]
done
trysample "$work/wine" "$wine $unpacked/tabcraft.exe" "$wine $unpacked/tabgraft.exe"
"$(dirname "$wine")/wineserver" -k 2>/dev/null || true
cd "$root" && rm -rf "$work"
echo "package: $(basename "$zip") holds both programs and runs under Wine"
