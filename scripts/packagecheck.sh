# The checks of the packages, sourced by scripts/package.sh after scripts/zig.sh; each fails with
# one line that names the package. Nothing is installed: each package is unpacked into WORK.

# The tools on the sample, from wherever the caller says they are.
trysample() { # trysample FOLDER TABCRAFT TABGRAFT
  build/package/linux/sample/makesample "$1" >/dev/null
  (
    cd "$1"
    [ "$($2 | tr -d '\r')" = "File converted." ]
    [ "$($3 | tr -d '\r')" = "Mapdata inserted." ]
    [ "$(stat -c %s Tarvolen)" = 1400000 ]
    cmp -s maps.dat.mac.0 <(dd if=Tarvolen bs=1 skip=654656 count=18715 status=none)
    cmp -s maps.dat.mac.1 <(dd if=Tarvolen bs=1 skip=1337248 count=18715 status=none)
  )
}

# Every build prints the version of the tree: the programs that run here are asked, the others'
# bytes hold it (the .exe files' version resource is checked with their manifests).
checkbuilds() { # checkbuilds WORK
  local build program
  for program in "$1"/linux/converter/tabcraft "$1"/linux/inserter/tabgraft; do
    [ "$("$program" --version)" = "${program##*/} $version" ] || fail "$program prints another version than $version"
  done
  for build in aarch64-linux-musl mingw aarch64-windows-gnu x86_64-macos aarch64-macos; do
    for program in "$1/$build"/converter/tabcraft* "$1/$build"/inserter/tabgraft*; do
      strings -a "$program" | grep -xF "$version" >/dev/null || fail "$program holds another version than $version"
    done
  done
}

# The .deb of one architecture: its files, owned by root, and lintian.
checkdeb() { # checkdeb DEB ARCH WORK
  local file files expected="usr/bin/tabcraft usr/bin/tabgraft usr/share/man/man1/tabcraft.1.gz usr/share/man/man1/tabgraft.1.gz
    usr/share/doc/tabtools/copyright usr/share/doc/tabtools/changelog.gz usr/share/lintian/overrides/tabtools"
  files=$(dpkg-deb -c "$1")
  for file in $expected; do
    grep -q " \./$file\$" <<<"$files" || fail "$1 lacks $file"
  done
  ! grep -v -e ' root/root ' <<<"$files" || fail "$1 holds files not owned by root"
  [ "$(dpkg-deb -f "$1" Architecture)" = "$2" ] || fail "$1 is not for $2"
  dpkg-deb -x "$1" "$3/deb-$2"
  if command -v lintian >/dev/null; then
    # Fails on any error or warning; the information and pedantic tags are shown too.
    local status=0
    lintian --display-info --pedantic --fail-on error,warning "$1" >"$3/lintian" 2>&1 || status=$?
    grep -v '^running with root privileges is not recommended!$' "$3/lintian" || true
    [ "$status" = 0 ] || fail "lintian finds an error or a warning in $1"
  elif [ "${CI:-}" = true ]; then
    fail "lintian is not installed, and CI must check $1 with it"
  fi
}

# The .rpm of one architecture: its architecture and files, and rpmlint where installed.
checkrpm() { # checkrpm RPM ARCH WORK
  [ "$(rpm -qp --qf '%{ARCH}' "$1" 2>/dev/null)" = "$2" ] || fail "$1 is not for $2"
  local files
  files=$(rpm -qlp "$1" 2>/dev/null | tr '\n' ' ')
  local want="/usr/bin/tabcraft /usr/bin/tabgraft /usr/share/doc/tabtools /usr/share/doc/tabtools/CHANGELOG.md /usr/share/doc/tabtools/README.md /usr/share/licenses/tabtools/LICENSE /usr/share/man/man1/tabcraft.1.gz /usr/share/man/man1/tabgraft.1.gz "
  [ "$files" = "$want" ] || fail "$1 holds $files, not $want"
  if command -v rpmlint >/dev/null; then
    rpmlint --config packaging/rpm/rpmlint.toml "$1" >"$3/rpmlint" 2>&1 || { cat "$3/rpmlint"; fail "rpmlint finds an error or a warning in $1"; }
  elif [ "${CI:-}" = true ]; then
    fail "rpmlint is not installed, and CI must check $1 with it"
  fi
}

# The Linux packages: unpacked, the programs run (the ARM64 ones under qemu-aarch64 where it is
# installed), the manual pages render from the .deb without a warning.
checklinux() { # checklinux OUT WORK
  local out=$1 work=$2 page top runner machine program arch
  checkdeb "$out/$(debof amd64)" amd64 "$work"
  checkdeb "$out/$(debof arm64)" arm64 "$work"
  checkrpm "$out/$(rpmof x86_64)" x86_64 "$work"
  checkrpm "$out/$(rpmof aarch64)" aarch64 "$work"
  local bin=$work/deb-amd64/usr/bin
  [ "$("$bin/tabcraft" --version)" = "tabcraft $version" ] || fail "$(debof amd64): tabcraft does not print $version"
  trysample "$work/deb-sample" "$bin/tabcraft" "$bin/tabgraft"
  for page in tabcraft tabgraft; do
    MANWIDTH=80 man -l "$work/deb-amd64/usr/share/man/man1/$page.1.gz" 2>"$work/man.err" >"$work/man.out"
    [ ! -s "$work/man.err" ] || { cat "$work/man.err"; fail "the manual page of $page warns"; }
    grep -q "^NAME" "$work/man.out" || fail "the manual page of $page renders no NAME"
  done
  for arch in x86_64 aarch64; do
    top=$(linuxtop $arch)
    [ "$(tar -tzf "$out/$top.tar.gz" | grep -v '/$' | sort | tr '\n' ' ')" = "$top/bin/tabcraft $top/bin/tabgraft $top/share/doc/tabtools/LICENSE $top/share/man/man1/tabcraft.1 $top/share/man/man1/tabgraft.1 " ] ||
      fail "$top.tar.gz does not hold exactly the programs, the manual pages and the license"
    mkdir -p "$work/tgz-$arch" && tar -xzf "$out/$top.tar.gz" -C "$work/tgz-$arch"
    machine=x86-64
    [ $arch = aarch64 ] && machine="ARM aarch64"
    for program in tabcraft tabgraft; do
      file -b "$work/tgz-$arch/$top/bin/$program" | grep -q "^ELF 64-bit LSB pie executable, $machine, .*static-pie linked" ||
        fail "$top.tar.gz: $program is $(file -b "$work/tgz-$arch/$top/bin/$program")"
    done
    # The .deb's programs are the archive's, byte for byte: the one run stands for both.
    for program in tabcraft tabgraft; do
      cmp -s "$work/tgz-$arch/$top/bin/$program" "$work/deb-$([ $arch = x86_64 ] && echo amd64 || echo arm64)/usr/bin/$program" ||
        fail "$program differs between $top.tar.gz and the .deb of $arch"
    done
    runner=""
    [ $arch = aarch64 ] && { command -v qemu-aarch64 >/dev/null || { echo "package: qemu-aarch64 is not installed; $top.tar.gz is not run"; continue; }; runner="qemu-aarch64 "; }
    trysample "$work/tgz-sample-$arch" "$runner$work/tgz-$arch/$top/bin/tabcraft" "$runner$work/tgz-$arch/$top/bin/tabgraft"
  done
  echo "package: the .deb, .rpm and .tar.gz of both architectures hold their files and run, the manual pages render"
}

# The Windows zips: exactly their files, the texts in CR LF, each program's manifest naming its
# machine and its version resource the version, the x64 programs run under Wine.
checkwindows() { # checkwindows OUT WORK
  local out=$1 work=$2 arch top text want
  for arch in x86_64 aarch64; do
    top=$(wintop $arch)
    want="$top/CHANGELOG.txt $top/LICENSE.txt $top/README.txt $top/tabcraft.exe $top/tabgraft.exe "
    [ "$(cmake -E tar tf "$out/$top.zip" | sort | tr '\n' ' ')" = "$want" ] || fail "$top.zip does not hold exactly $want"
    mkdir -p "$work/zip-$arch" && (cd "$work/zip-$arch" && cmake -E tar xf "$root/$out/$top.zip")
    for text in CHANGELOG LICENSE README; do # CR LF on every line, for Notepad
      ! grep -qv $'\r$' "$work/zip-$arch/$top/$text.txt" || fail "$top.zip: $text.txt has a line without CR LF"
    done
  done
  python3 packaging/windowsprograms.py "$version" "$out/$(wintop x86_64).zip" "$out/$(wintop aarch64).zip"
  local unpacked=$work/zip-x86_64/$(wintop x86_64)
  for text in CHANGELOG README; do
    wide=$(tr -d '\r' <"$unpacked/$text.txt" | awk 'length($0) > 80 { print NR }' | tr '\n' ' ')
    [ -z "$wide" ] || fail "$text.txt has lines wider than 80 characters: $wide"
  done
  ! grep -n -e '`' -e '\*\*' -e '^#' "$unpacked/CHANGELOG.txt" || fail "CHANGELOG.txt holds Markdown"
  while IFS= read -r release; do # "1.3.0 - 2026-12-21", "1.4.0 - not yet released"
    grep -qxF "$release"$'\r' "$unpacked/CHANGELOG.txt" || fail "CHANGELOG.txt lacks $release"
  done < <(sed -n 's/^## \([0-9].*\)$/\1/p' CHANGELOG.md)
  grep -qF "certutil -hashfile tabtools-VERSION-x86_64-windows.zip SHA256" "$unpacked/README.txt" ||
    fail "README.txt's certutil line does not name the zip as it is named, tabtools-VERSION-x86_64-windows.zip"
  runwine "$unpacked"
  echo "package: both zips hold their files; every program's manifest names its machine, its version resource $version; the x64 ones run under Wine"
}

runwine() { # runwine FOLDER
  local wine=/usr/lib/wine/wine64 tool
  [ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
  export WINEPREFIX=$root/build/wineprefix WINEDEBUG=-all
  "$wine" wineboot --init >/dev/null 2>&1 || true
  # The server that made the prefix ends as soon as its last program does; a program started
  # while it ends is cut off, so let it end and keep one of our own.
  "$(dirname "$wine")/wineserver" -w 2>/dev/null || true
  "$(dirname "$wine")/wineserver" -p60 2>/dev/null || true
  for tool in tabcraft tabgraft; do
    [ "$("$wine" "$1/$tool.exe" --version | tr -d '\r')" = "$tool $version" ] || fail "$tool.exe does not print $version under Wine"
  done
  trysample "$work/wine" "$wine $1/tabcraft.exe" "$wine $1/tabgraft.exe"
  "$(dirname "$wine")/wineserver" -k 2>/dev/null || true
}

# The macOS .tar.gz: exactly its files; each program holds both architectures, each slice as
# scripts/zig.sh says (libSystem alone, the oldest macOS) and signed over its every page; the
# signature made for the x86_64 slice is the one the linker makes, as signing the linker's own
# arm64 slice again shows.
checkmacos() { # checkmacos OUT WORK
  local out=$1 work=$2 tool slice archs why signed unpacked=$2/mac/$mactop
  local want="$mactop/ $mactop/LICENSE $mactop/README.txt $mactop/man/ $mactop/man/tabcraft.1 $mactop/man/tabgraft.1 $mactop/tabcraft $mactop/tabgraft "
  [ "$(tar -tzf "$out/$mactop.tar.gz" | tr '\n' ' ')" = "$want" ] || fail "$mactop.tar.gz does not hold exactly $want"
  mkdir "$work/mac" && tar -xzf "$out/$mactop.tar.gz" -C "$work/mac"
  for tool in tabcraft tabgraft; do
    archs=$("$llvmbin/llvm-lipo" -archs "$unpacked/$tool" | xargs)
    [ "$archs" = "x86_64 arm64" ] || fail "$mactop.tar.gz: $tool holds $archs, not x86_64 and arm64"
    for slice in x86_64 arm64; do
      "$llvmbin/llvm-lipo" -thin "$slice" "$unpacked/$tool" -output "$work/$tool-$slice"
    done
    why=$(checkprogram x86_64-macos "$work/$tool-x86_64") || fail "$mactop.tar.gz: $why"
    why=$(checkprogram aarch64-macos "$work/$tool-arm64") || fail "$mactop.tar.gz: $why"
    signed=$(python3 scripts/machosign.py check "$unpacked/$tool" 2>&1) || fail "$mactop.tar.gz: $signed"
    cp "$work/$tool-arm64" "$work/$tool-arm64-signed-again"
    python3 scripts/machosign.py sign "$work/$tool-arm64-signed-again" "$tool"
    cmp -s "$work/$tool-arm64" "$work/$tool-arm64-signed-again" || fail "scripts/machosign.py does not sign $tool as zig's linker does"
    cmp -s "man/$tool.1" "$unpacked/man/$tool.1" || fail "$mactop.tar.gz: man/$tool.1 is not man/$tool.1"
  done
  ! grep -q $'\r' "$unpacked/README.txt" || fail "$mactop.tar.gz: README.txt has CR LF line ends"
  wide=$(awk 'length($0) > 80 { print NR }' "$unpacked/README.txt" | tr '\n' ' ')
  [ -z "$wide" ] || fail "$mactop.tar.gz: README.txt has lines wider than 80 characters: $wide"
  grep -q "macOS $macosminimum " "$unpacked/README.txt" ||
    fail "$mactop.tar.gz: README.txt does not name macOS $macosminimum, the oldest the programs run on"
  echo "package: $mactop.tar.gz holds both programs for x86_64 and arm64, signed ad-hoc, for macOS $macosminimum and later"
}

# Each file the same bytes in both folders.
samebytes() { # samebytes FIRST SECOND
  local file same=true
  for file in "${released[@]}" SHA256SUMS $(cd "$1" && find manifests -type f | sort); do
    cmp -s "$1/$file" "$2/$file" && continue
    same=false
    echo "package: $file differs when made in another folder:"
    if command -v diffoscope >/dev/null; then
      diffoscope "$1/$file" "$2/$file" || true
    else
      cmp -l "$1/$file" "$2/$file" | head -n 20 || true
    fi
  done
  $same || fail "the packages made again from the source tarball are not the same bytes"
}

# The files of a .deb (name, mode, owner), of an .rpm (name, mode).
debfiles() { dpkg-deb -c "$1" | awk '{ print $1, $2, $6 }'; }
rpmfiles() { rpm -qp --qf '[%{FILEMODES:perms} %{FILENAMES}\n]' "$1" 2>/dev/null; }

# The unpacked source tarball TREE, without git: the README's quick start builds and passes its
# tests; dpkg-buildpackage builds a .deb of the same files as the script's, and rpmbuild an .rpm
# of the same files from the tarball itself.
checksource() { # checksource TREE OUT WORK
  local tree=$1 out=$2 work=$3 started=$SECONDS
  [ ! -e "$tree/.git" ] || fail "the source tarball holds .git"
  (cd "$tree" && bash scripts/sample.sh >"$work/quickstart.log" 2>&1 && bash scripts/test.sh >>"$work/quickstart.log" 2>&1) ||
    { tail -n 40 "$work/quickstart.log"; fail "the quick start fails in the source tarball"; }
  grep -q "^100% tests passed" "$work/quickstart.log" || fail "the quick start in the source tarball passes no tests"
  echo "package: in $sourcetgz, without git, the README's quick start builds and passes its tests ($((SECONDS - started)) s)"
  started=$SECONDS
  (cd "$tree" && DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -us -uc -b >"$work/dpkg-buildpackage.log" 2>&1) ||
    { tail -n 40 "$work/dpkg-buildpackage.log"; fail "dpkg-buildpackage fails in the source tarball"; }
  diff <(debfiles "$tree/../$(debof amd64)") <(debfiles "$out/$(debof amd64)") ||
    fail "the .deb that dpkg-buildpackage builds holds other files than $(debof amd64)"
  mkdir -p "$work/rpmbuild"
  rpmbuild -tb --nodeps --define "_topdir $work/rpmbuild" --define "_smp_mflags -j$jobs" "$out/$sourcetgz" >"$work/rpmbuild.log" 2>&1 ||
    { tail -n 40 "$work/rpmbuild.log"; fail "rpmbuild -tb fails on $sourcetgz"; }
  diff <(rpmfiles "$work/rpmbuild/RPMS/x86_64/$(rpmof x86_64)") <(rpmfiles "$out/$(rpmof x86_64)") ||
    fail "the .rpm that rpmbuild -tb builds holds other files than $(rpmof x86_64)"
  echo "package: dpkg-buildpackage and rpmbuild -tb build packages of the same files from $sourcetgz ($((SECONDS - started)) s)"
}

# Both checks of what the manifests say fail where it is wrong: a sum that SHA256SUMS does not
# hold, a manifest of the other machine (amd64 and arm64 are as long, so the program stays whole).
refusesdoctored() { # refusesdoctored OUT WORK
  local doctored=$2/doctored file zip
  zip=$(wintop x86_64).zip
  mkdir -p "$doctored"
  cp -R "$1/manifests" "$doctored/"
  for file in "${released[@]}"; do ln -s "$root/$1/$file" "$doctored/$file"; done
  sed '$s/^0/X/; $s/^[^X]/0/; $s/^X/1/' "$1/SHA256SUMS" >"$doctored/SHA256SUMS" # the macOS archive's
  ! python3 packaging/checkmanifests.py "$doctored" "$version" 2>/dev/null || fail "checkmanifests.py takes a sum that is not the file's"
  python3 - "$1/$zip" "$doctored/doctored-x86_64-windows.zip" <<'EOF'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as source, zipfile.ZipFile(sys.argv[2], "w") as out:
    for name in source.namelist():
        out.writestr(name, source.read(name).replace(b'processorArchitecture="amd64"', b'processorArchitecture="arm64"'))
EOF
  ! python3 packaging/windowsprograms.py "$version" "$doctored/doctored-x86_64-windows.zip" 2>/dev/null ||
    fail "windowsprograms.py takes an x64 program whose manifest says arm64"
  echo "package: the checks of the manifests refuse a wrong sum and a manifest of the other machine"
}
