#!/usr/bin/env bash
# Makes the packages of the tree into build/packages: the .deb and the .tar.gz for Linux, the
# Windows zip (cross-built with MinGW-w64), the Windows on ARM64 zip and the macOS .tar.gz (both
# cross-built with zig, as scripts/zig.sh fetches it), and SHA256SUMS. Then checks them without
# installing anything: each package unpacked into a scratch folder, the Linux and x64 Windows
# tools run from there on the sample (the .exe files under Wine), the manual pages rendered from
# the unpacked .deb, and lintian on the .deb where it is installed; the programs nothing here can
# run are checked for what they are built for (architectures, code signatures, oldest macOS,
# version resource and manifest). Last, everything is made again from a copy of the tree in
# another folder, later and with another umask, and each package must come out the same, byte
# for byte; diffoscope (where installed) shows any difference.
#
# SOURCE_DATE_EPOCH, taken from the last commit where it is not set, is the time of every file in
# the packages. Arguments go to CMake, such as -DTABTOOLS_MAINTAINER="Name <address>" for the
# Maintainer field of the .deb. TABTOOLS_PACKAGE_ONCE=1 skips the second making.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
cmakeargs=("$@")
umask 022
export LC_ALL=C TZ=UTC
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
export SOURCE_DATE_EPOCH
version=$(bash scripts/version.sh)
debversion=$(bash scripts/version.sh --deb)
arch=$(dpkg --print-architecture)
deb=tabtools_${debversion}_$arch.deb
tgz=tabtools-$version-Linux.tar.gz
zip=tabtools-$version-win64.zip
top=tabtools-$version-win64
armzip=tabtools-$version-winarm64.zip
armtop=tabtools-$version-winarm64
mactgz=tabtools-$version-macos.tar.gz
mactop=tabtools-$version-macos
jobs=$(nproc 2>/dev/null || echo 2)
. scripts/zig.sh

# Every file and folder of a staged tree: modes 755 or 644, and the one time.
settle() { # settle FOLDER
  find "$1" -type d -exec chmod 755 {} +
  find "$1" -type f -exec chmod u=rw,go=r {} +
  find "$1" -type f \( -path '*/bin/*' -o -name '*.exe' -o -path "*/$mactop/tabcraft" -o -path "*/$mactop/tabgraft" \) -exec chmod 755 {} +
  find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

# The license in the machine-readable form Debian reads: LICENSE's copyright line, and its MIT
# text (Debian's name for it is Expat) as the License paragraph.
debiancopyright() { # debiancopyright LICENSE
  echo "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
  echo "Upstream-Name: tabtools"
  echo
  echo "Files: *"
  echo "Copyright: $(sed -n 's/^Copyright (c) //p' "$1")"
  echo "License: Expat"
  sed -n '/^Permission/,$p' "$1" | sed 's/^$/./; s/^/ /'
}

# zig's linker writes the time of the link into each .exe, and takes no option or
# SOURCE_DATE_EPOCH against it: the time is put right afterwards. The checksum beside it, which
# Windows reads only of drivers, is left 0 by that linker, and stays right.
stampexe() { # stampexe PROGRAM...
  python3 - "$SOURCE_DATE_EPOCH" "$@" <<'EOF'
import struct, sys
epoch = int(sys.argv[1])
for name in sys.argv[2:]:
    with open(name, "r+b") as program:
        head = program.read(4096)
        pe = struct.unpack_from("<I", head, 0x3C)[0]
        if head[pe:pe + 4] != b"PE\0\0":
            sys.exit(f"package: {name} is not a Windows program")
        optional = pe + 24
        if struct.unpack_from("<I", head, optional + 64)[0] != 0:
            sys.exit(f"package: {name} has a checksum that a new time would leave wrong")
        program.seek(pe + 8)
        program.write(struct.pack("<I", epoch))
EOF
}

# makezip TREE ARCHIVE: the files of TREE, names sorted, each with the one time (zip keeps
# local time without a zone: the UTC one is written).
makezip() {
  python3 - "$1" "$2" "$SOURCE_DATE_EPOCH" <<'EOF'
import os, sys, time, zipfile
tree, archive, epoch = sys.argv[1], sys.argv[2], int(sys.argv[3])
names = sorted(os.path.relpath(os.path.join(folder, name), tree)
               for folder, _, files in os.walk(tree) for name in files)
stamp = time.gmtime(max(epoch, 315532800))[:6]  # zip has no time before 1980
with zipfile.ZipFile(archive, "w") as out:
    for name in names:
        path = os.path.join(tree, name)
        entry = zipfile.ZipInfo(name, date_time=stamp)
        entry.create_system = 3  # Unix, so that the modes below are read
        entry.external_attr = (os.stat(path).st_mode & 0o100777) << 16
        entry.compress_type = zipfile.ZIP_DEFLATED
        with open(path, "rb") as data:
            out.writestr(entry, data.read(), compresslevel=9)
EOF
}

# makepackages SOURCE WORK OUT: builds the tree at SOURCE in WORK, and makes the five packages
# and SHA256SUMS in OUT.
makepackages() {
  local source=$1 work=$2 out=$3
  rm -rf "$work" "$out"
  mkdir -p "$work" "$out"

  cmake -S "$source" -B "$work/linux" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "${cmakeargs[@]}" >/dev/null
  cmake --build "$work/linux" --parallel "$jobs" >/dev/null
  cmake -S "$source" -B "$work/mingw" -DCMAKE_TOOLCHAIN_FILE="$source/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$work/mingw" --parallel "$jobs" >/dev/null
  # Stripped by zig's linker (-s), which then leaves out what would name the build's folder (the
  # debug map of a Mach-O program, the PDB's path in an .exe); not stripped afterwards, which would
  # take the arm64 programs' signatures away. zig's first build of its libunwind for a target
  # warns of zig's own sources, so the output is kept for a failure alone.
  local target
  for target in x86_64-macos aarch64-macos aarch64-windows-gnu; do
    { cmake -S "$source" -B "$work/$target" -DCMAKE_TOOLCHAIN_FILE="$source/cmake/zig-$target.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DCMAKE_EXE_LINKER_FLAGS=-s &&
      cmake --build "$work/$target" --parallel "$jobs"; } >"$work/$target.log" 2>&1 ||
      { tail -n 40 "$work/$target.log"; echo "package: the $target build failed"; return 1; }
  done

  # The .deb: the installed tree, the programs stripped of the compiler's notes as well, with
  # compressed manual pages, the changelog and the license
  # where Debian keeps them, and the reasons for lintian's overrides.
  local stage=$work/deb
  DESTDIR=$stage cmake --install "$work/linux" --prefix /usr --strip >/dev/null
  local doc=$stage/usr/share/doc/tabtools
  strip --remove-section=.comment --remove-section=.note "$stage"/usr/bin/*
  rm "$doc/LICENSE"
  debiancopyright "$source/LICENSE" >"$doc/copyright"
  gzip -9n <"$source/CHANGELOG.md" >"$doc/changelog.gz"
  gzip -9n "$stage"/usr/share/man/man1/*.1
  mkdir -p "$stage/usr/share/lintian/overrides"
  local maintainer
  maintainer=$(sed -n 's/^TABTOOLS_MAINTAINER:[A-Z]*=//p' "$work/linux/CMakeCache.txt")
  {
    cat "$source/packaging/deb/lintian-overrides"
    if [ "$maintainer" = "tabtools maintainers <tabtools@localhost>" ]; then
      echo "# The Maintainer field is a placeholder until a packager sets TABTOOLS_MAINTAINER, as docs/packaging.md"
      echo "# says: the project makes the package, and no one person maintains it."
      echo "tabtools: bogus-mail-host"
    fi
  } >"$stage/usr/share/lintian/overrides/tabtools"
  mkdir -p "$stage/DEBIAN"
  (cd "$stage" && find usr -type f | sort | xargs md5sum) >"$stage/DEBIAN/md5sums"
  local size
  size=$(du -sk --apparent-size "$stage/usr" | cut -f1)
  local control
  control=$(<"$source/packaging/deb/control.in")
  control=${control//@VERSION@/"$debversion"}
  control=${control//@ARCH@/"$arch"}
  control=${control//@SIZE@/"$size"}
  control=${control//@MAINTAINER@/"$maintainer"}
  printf '%s\n' "$control" >"$stage/DEBIAN/control"
  settle "$stage"
  dpkg-deb --root-owner-group -Zxz --threads-max=1 --build "$stage" "$out/$deb" >/dev/null

  # The .tar.gz: the installed tree under one folder, names sorted, owned by root.
  DESTDIR=$work/tgz cmake --install "$work/linux" --prefix "/tabtools-$version-Linux" --strip >/dev/null
  strip --remove-section=.comment --remove-section=.note "$work/tgz/tabtools-$version-Linux"/bin/*
  settle "$work/tgz"
  tar -C "$work/tgz" --sort=name --format=ustar --owner=0 --group=0 --numeric-owner \
    --mtime="@$SOURCE_DATE_EPOCH" -cf - "tabtools-$version-Linux" | gzip -9n >"$out/$tgz"

  # The zip: the installed Windows tree under one folder.
  DESTDIR=$work/zip cmake --install "$work/mingw" --prefix "/$top" --strip >/dev/null
  settle "$work/zip"
  makezip "$work/zip" "$out/$zip"

  # The Windows on ARM64 zip: the same, from zig's build.
  DESTDIR=$work/armzip cmake --install "$work/aarch64-windows-gnu" --prefix "/$armtop" >/dev/null
  stampexe "$work/armzip/$armtop"/*.exe
  settle "$work/armzip"
  makezip "$work/armzip" "$out/$armzip"

  # The macOS .tar.gz: each program universal, its x86_64 slice signed as the linker signs the
  # arm64 one; the manual pages, the license and the text for Mac users beside them.
  local mac=$work/mac/$mactop program name
  mkdir -p "$mac/man"
  for program in converter/tabcraft inserter/tabgraft; do
    name=${program#*/}
    cp "$work/x86_64-macos/$program" "$work/$name-x86_64"
    python3 "$source/scripts/machosign.py" sign "$work/$name-x86_64" "$name"
    "$llvmbin/llvm-lipo" -create "$work/$name-x86_64" "$work/aarch64-macos/$program" -output "$mac/$name"
  done
  cp "$source/man/tabcraft.1" "$source/man/tabgraft.1" "$mac/man/"
  cp "$source/packaging/macos/README.txt" "$source/LICENSE" "$mac/"
  settle "$work/mac"
  tar -C "$work/mac" --sort=name --format=ustar --owner=0 --group=0 --numeric-owner \
    --mtime="@$SOURCE_DATE_EPOCH" -cf - "$mactop" | gzip -9n >"$out/$mactgz"

  (cd "$out" && sha256sum "$deb" "$tgz" "$zip" "$armzip" "$mactgz" >SHA256SUMS)
}

out=build/packages
fetchzig
makepackages "$root" build/package "$out"
(cd "$out" && sha256sum --quiet -c SHA256SUMS)
echo "package: made $deb, $tgz, $zip, $armzip and $mactgz in $out (SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH)"

expected="usr/bin/tabcraft usr/bin/tabgraft usr/share/man/man1/tabcraft.1.gz usr/share/man/man1/tabgraft.1.gz
  usr/share/doc/tabtools/copyright usr/share/doc/tabtools/changelog.gz usr/share/lintian/overrides/tabtools"
debfiles=$(dpkg-deb -c "$out/$deb")
for file in $expected; do
  grep -q " \./$file\$" <<<"$debfiles" || { echo "package: $deb lacks $file"; exit 1; }
done
if grep -v -e ' root/root ' <<<"$debfiles"; then echo "package: $deb holds files not owned by root"; exit 1; fi
expected="bin/tabcraft bin/tabgraft share/man/man1/tabcraft.1 share/man/man1/tabgraft.1 share/doc/tabtools/LICENSE"
tgzfiles=$(tar -tzf "$out/$tgz")
for file in $expected; do
  grep -qx "tabtools-$version-Linux/$file" <<<"$tgzfiles" || { echo "package: $tgz lacks $file"; exit 1; }
done

# The tools on the sample, from wherever the caller says they are.
makesample=build/package/linux/sample/makesample
trysample() { # trysample FOLDER TABCRAFT TABGRAFT
  "$makesample" "$1" >/dev/null
  (
    cd "$1"
    [ "$($2 | tr -d '\r')" = "File converted." ]
    [ "$($3 | tr -d '\r')" = "Mapdata inserted." ]
    [ "$(stat -c %s Tarvolen)" = 1400000 ]
    cmp -s maps.dat.mac.0 <(dd if=Tarvolen bs=1 skip=654656 count=18715 status=none)
    cmp -s maps.dat.mac.1 <(dd if=Tarvolen bs=1 skip=1337248 count=18715 status=none)
  )
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The .deb and the .tar.gz unpacked, not installed: the tools run from there, and the manual
# pages render from the .deb without a warning.
dpkg-deb -x "$out/$deb" "$work/deb"
bin=$work/deb/usr/bin
[ "$("$bin/tabcraft" --version)" = "tabcraft $version" ]
trysample "$work/deb-sample" "$bin/tabcraft" "$bin/tabgraft"
for page in tabcraft tabgraft; do
  MANWIDTH=80 man -l "$work/deb/usr/share/man/man1/$page.1.gz" 2>"$work/man.err" >"$work/man.out"
  [ ! -s "$work/man.err" ] || { cat "$work/man.err"; echo "package: the manual page of $page warns"; exit 1; }
  grep -q "^NAME" "$work/man.out" || { echo "package: the manual page of $page renders no NAME"; exit 1; }
done
head -n 1 "$work/deb/usr/share/doc/tabtools/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$'
mkdir "$work/tgz" && tar -xzf "$out/$tgz" -C "$work/tgz"
trysample "$work/tgz-sample" "$work/tgz/tabtools-$version-Linux/bin/tabcraft" "$work/tgz/tabtools-$version-Linux/bin/tabgraft"
echo "package: $deb and $tgz unpack and run, and the manual pages render"

if command -v lintian >/dev/null; then
  # Fails on any error or warning; the information and pedantic tags are shown too, and then the
  # tags overridden in the package (a run that shows them counts them as found, so it is apart).
  status=0
  lintian --display-info --pedantic --fail-on error,warning "$out/$deb" >"$work/lintian" 2>&1 || status=$?
  grep -v '^running with root privileges is not recommended!$' "$work/lintian" || true
  [ "$status" = 0 ] || { echo "package: lintian finds an error or a warning in $deb"; exit 1; }
  lintian --show-overrides "$out/$deb" 2>/dev/null | grep '^O: ' || true
  echo "package: lintian finds no error or warning in $deb"
elif [ "${CI:-}" = true ]; then
  echo "package: lintian is not installed, and CI must check $deb with it"
  exit 1
else
  echo "package: lintian is not installed; $deb is not checked by it"
fi

zipfiles=$(cmake -E tar tf "$out/$zip" | sort | tr '\n' ' ')
want="$top/CHANGELOG.txt $top/LICENSE.txt $top/README.txt $top/tabcraft.exe $top/tabgraft.exe "
[ "$zipfiles" = "$want" ] || { echo "package: $zip holds $zipfiles, not $want"; exit 1; }
(mkdir -p "$work/zip" && cd "$work/zip" && cmake -E tar xf "$root/$out/$zip")
for text in CHANGELOG LICENSE README; do # CR LF on every line, for Notepad
  ! grep -qv $'\r$' "$work/zip/$top/$text.txt" || { echo "package: $text.txt has a line without CR LF"; exit 1; }
done
# README.txt and CHANGELOG.txt are plain text no wider than a console, and the second tells of
# every release that CHANGELOG.md does.
for text in CHANGELOG README; do
  wide=$(tr -d '\r' <"$work/zip/$top/$text.txt" | awk 'length($0) > 80 { print NR }' | tr '\n' ' ')
  [ -z "$wide" ] || { echo "package: $text.txt has lines wider than 80 characters: $wide"; exit 1; }
done
! grep -n -e '`' -e '\*\*' -e '^#' "$work/zip/$top/CHANGELOG.txt" || { echo "package: CHANGELOG.txt holds Markdown"; exit 1; }
while IFS= read -r release; do # "1.3.0 - 2026-12-21", "1.4.0-dev, not yet released"
  grep -qxF "$release"$'\r' "$work/zip/$top/CHANGELOG.txt" || { echo "package: CHANGELOG.txt lacks $release"; exit 1; }
done < <(sed -n 's/^## \([0-9].*\)$/\1/p' CHANGELOG.md)
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
export WINEPREFIX=$root/build/wineprefix WINEDEBUG=-all
"$wine" wineboot --init >/dev/null 2>&1 || true
# The server that made the prefix ends as soon as its last program does; a program started while
# it ends is cut off, so let it end and keep one of our own.
"$(dirname "$wine")/wineserver" -w 2>/dev/null || true
"$(dirname "$wine")/wineserver" -p 60 2>/dev/null || true
unpacked=$work/zip/$top
for tool in tabcraft tabgraft; do
  [ "$("$wine" "$unpacked/$tool.exe" --version | tr -d '\r')" = "$tool $version" ]
done
trysample "$work/wine" "$wine $unpacked/tabcraft.exe" "$wine $unpacked/tabgraft.exe"
"$(dirname "$wine")/wineserver" -k 2>/dev/null || true
echo "package: $zip holds both programs and runs under Wine"

# The Windows on ARM64 zip: the x64 zip's files, the same texts, the programs built for ARM64
# with their version resource and manifest.
armfiles=$(cmake -E tar tf "$out/$armzip" | sort | tr '\n' ' ')
want=${want//"$top/"/"$armtop/"}
[ "$armfiles" = "$want" ] || { echo "package: $armzip holds $armfiles, not $want"; exit 1; }
(mkdir -p "$work/armzip" && cd "$work/armzip" && cmake -E tar xf "$root/$out/$armzip")
for text in CHANGELOG LICENSE README; do
  cmp -s "$work/zip/$top/$text.txt" "$work/armzip/$armtop/$text.txt" ||
    { echo "package: $text.txt differs between $zip and $armzip"; exit 1; }
done
for tool in tabcraft tabgraft; do
  why=$(checkprogram aarch64-windows-gnu "$work/armzip/$armtop/$tool.exe") || { echo "package: $armzip: $why"; exit 1; }
done
echo "package: $armzip holds both programs for ARM64, with their version resource and manifest"

# The macOS .tar.gz: exactly its files; each program holds both architectures, each slice as
# scripts/zig.sh says (libSystem alone, the oldest macOS) and signed over its every page; the
# signature made for the x86_64 slice is the one the linker makes, as signing the linker's own
# arm64 slice again shows.
macfiles=$(tar -tzf "$out/$mactgz" | tr '\n' ' ')
want="$mactop/ $mactop/LICENSE $mactop/README.txt $mactop/man/ $mactop/man/tabcraft.1 $mactop/man/tabgraft.1 $mactop/tabcraft $mactop/tabgraft "
[ "$macfiles" = "$want" ] || { echo "package: $mactgz holds $macfiles, not $want"; exit 1; }
mkdir "$work/mac" && tar -xzf "$out/$mactgz" -C "$work/mac"
unpacked=$work/mac/$mactop
for tool in tabcraft tabgraft; do
  archs=$("$llvmbin/llvm-lipo" -archs "$unpacked/$tool" | xargs)
  [ "$archs" = "x86_64 arm64" ] || { echo "package: $mactgz: $tool holds $archs, not x86_64 and arm64"; exit 1; }
  for slice in x86_64 arm64; do
    "$llvmbin/llvm-lipo" -thin "$slice" "$unpacked/$tool" -output "$work/$tool-$slice"
  done
  why=$(checkprogram x86_64-macos "$work/$tool-x86_64") || { echo "package: $mactgz: $why"; exit 1; }
  why=$(checkprogram aarch64-macos "$work/$tool-arm64") || { echo "package: $mactgz: $why"; exit 1; }
  signed=$(python3 scripts/machosign.py check "$unpacked/$tool" 2>&1) || { echo "package: $mactgz: $signed"; exit 1; }
  cp "$work/$tool-arm64" "$work/$tool-arm64-signed-again"
  python3 scripts/machosign.py sign "$work/$tool-arm64-signed-again" "$tool"
  cmp -s "$work/$tool-arm64" "$work/$tool-arm64-signed-again" ||
    { echo "package: scripts/machosign.py does not sign $tool as zig's linker does"; exit 1; }
  cmp -s "man/$tool.1" "$unpacked/man/$tool.1" || { echo "package: $mactgz: man/$tool.1 is not man/$tool.1"; exit 1; }
done
! grep -q $'\r' "$unpacked/README.txt" || { echo "package: $mactgz: README.txt has CR LF line ends"; exit 1; }
wide=$(awk 'length($0) > 80 { print NR }' "$unpacked/README.txt" | tr '\n' ' ')
[ -z "$wide" ] || { echo "package: $mactgz: README.txt has lines wider than 80 characters: $wide"; exit 1; }
grep -q "macOS $macosminimum " "$unpacked/README.txt" ||
  { echo "package: $mactgz: README.txt does not name macOS $macosminimum, the oldest the programs run on"; exit 1; }
echo "package: $mactgz holds both programs for x86_64 and arm64, signed ad-hoc, for macOS $macosminimum and later"

[ "${TABTOOLS_PACKAGE_ONCE:-}" = 1 ] && exit 0

# The same packages again from a copy of the tree (what git tracks, and new files it does not
# ignore) in another folder, later, with another umask.
again=$work/again-in-another-folder
mkdir -p "$again/tabtools-source"
git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf - | tar -xf - -C "$again/tabtools-source"
(umask 077 && makepackages "$again/tabtools-source" "$again/build" "$again/packages")
same=true
for file in "$deb" "$tgz" "$zip" "$armzip" "$mactgz" SHA256SUMS; do
  cmp -s "$out/$file" "$again/packages/$file" && continue
  same=false
  echo "package: $file differs when made in another folder:"
  if command -v diffoscope >/dev/null; then
    diffoscope "$out/$file" "$again/packages/$file" || true
  else
    cmp -l "$out/$file" "$again/packages/$file" | head -n 20 || true
  fi
done
$same || exit 1
echo "package: made again in another folder, all five packages are the same bytes"
