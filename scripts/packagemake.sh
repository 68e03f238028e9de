# The making of the packages, sourced by scripts/package.sh (which sets version, debversion,
# maintainer, SOURCE_DATE_EPOCH and cmakeargs first): makepackages SOURCE WORK OUT.

# The file names, from the version.
setnames() {
  sourcetop=tabtools-$version
  sourcetgz=$sourcetop.tar.gz
  linuxtop() { echo "tabtools-$version-$1-linux"; } # linuxtop x86_64|aarch64
  debof() { echo "tabtools_${debversion}_$1.deb"; } # debof amd64|arm64
  rpmof() { echo "tabtools-$debversion-1.$1.rpm"; } # rpmof x86_64|aarch64
  wintop() { echo "tabtools-$version-$1-windows"; } # wintop x86_64|aarch64
  mactop=tabtools-$version-universal-macos
  released=("$sourcetgz" "$(linuxtop x86_64).tar.gz" "$(linuxtop aarch64).tar.gz" "$(debof amd64)" "$(debof arm64)"
    "$(rpmof x86_64)" "$(rpmof aarch64)" "$(wintop x86_64).zip" "$(wintop aarch64).zip" "$mactop.tar.gz")
}
setnames

# Every file and folder of a staged tree: modes 755 or 644, and the one time.
settle() { # settle FOLDER
  find "$1" -type d -exec chmod 755 {} +
  find "$1" -type f -exec chmod u=rw,go=r {} +
  find "$1" -type f \( -path '*/bin/*' -o -name '*.exe' -o -name '*.sh' -o -path '*/debian/rules' \
    -o -path "*/$mactop/tabcraft" -o -path "*/$mactop/tabgraft" \) -exec chmod 755 {} +
  find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

# A folder as a .tar.gz: names sorted, owned by root, the one time.
maketgz() { # maketgz PARENT FOLDER ARCHIVE
  tar -C "$1" --sort=name --format=ustar --owner=0 --group=0 --numeric-owner \
    --mtime="@$SOURCE_DATE_EPOCH" -cf - "$2" | gzip -9n >"$3"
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

# build SOURCE FOLDER [CMAKE ARGUMENTS]: a Release build without the tests, its output kept for
# a failure alone (zig's first build of its libunwind for a target warns of zig's own sources).
build() {
  local source=$1 folder=$2
  shift 2
  { cmake -S "$source" -B "$folder" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "$@" &&
    cmake --build "$folder" --parallel "$jobs"; } >"$folder.log" 2>&1 ||
    { tail -n 40 "$folder.log"; echo "package: the build in $folder failed"; return 1; }
}

# The builds: native (x86-64 Linux), MinGW-w64 (x64 Windows), and zig's. zig's linker strips its
# programs (-s), which then leaves out what would name the build's folder (the debug map of a
# Mach-O program, the PDB's path in an .exe); they are not stripped afterwards, which would take
# the arm64 macOS programs' signatures away.
buildall() { # buildall SOURCE WORK
  local source=$1 work=$2 target
  build "$source" "$work/linux" "${cmakeargs[@]}"
  build "$source" "$work/mingw" -DCMAKE_TOOLCHAIN_FILE="$source/cmake/mingw-w64-x86_64.cmake"
  for target in aarch64-linux-musl x86_64-macos aarch64-macos aarch64-windows-gnu; do
    build "$source" "$work/$target" -DCMAKE_TOOLCHAIN_FILE="$source/cmake/zig-$target.cmake" -DCMAKE_EXE_LINKER_FLAGS=-s
  done
}

# The source tarball: the files of the tree (with git, those it tracks and new ones it does not
# ignore; without, all but the build folders), and what this script makes for a tree without
# git: tabtools.version, debian/ and tabtools.spec.
sourcefiles() { # sourcefiles SOURCE
  if [ -e "$1/.git" ] && git -C "$1" rev-parse --git-dir >/dev/null 2>&1; then
    git -C "$1" ls-files --cached --others --exclude-standard | while IFS= read -r file; do
      [ -f "$1/$file" ] && printf '%s\n' "$file"
    done
  else
    (cd "$1" && find . -type f ! -path './build*' | sed 's|^\./||')
  fi | grep -v -e '^tabtools\.version$' -e '^debian/' -e '^tabtools\.spec$' | sort
}

makesource() { # makesource SOURCE WORK OUT
  local source=$1 tree=$2/source/$sourcetop
  mkdir -p "$tree"
  sourcefiles "$source" | tar -C "$source" -T - -cf - | tar -xf - -C "$tree"
  printf '# The version of this tree, which has no git, and the time of its files (SOURCE_DATE_EPOCH).\nversion=%s\nepoch=%s\n' \
    "$version" "$SOURCE_DATE_EPOCH" >"$tree/tabtools.version"
  bash "$source/packaging/deb/source.sh" "$source" "$tree" "$version" "$debversion" "$maintainer"
  specof "$source" >"$tree/tabtools.spec"
  settle "$2/source"
  maketgz "$2/source" "$sourcetop" "$3/$sourcetgz"
}

# The rpm .spec, its version and addresses filled in.
specof() { # specof SOURCE
  local conf=$1/packaging/release.conf spec
  spec=$(<"$1/packaging/rpm/tabtools.spec.in")
  spec=${spec//@VERSION@/"$version"}
  spec=${spec//@RPMVERSION@/"$debversion"}
  spec=${spec//@LICENSE@/"$(sed -n 's/^license=//p' "$conf")"}
  spec=${spec//@HOMEPAGE@/"$(sed -n 's/^homepage=//p' "$conf")"}
  spec=${spec//@SOURCE0@/"$(sed -n 's/^download=//p' "$conf" | sed "s|{version}|$version|g; s|{file}|$sourcetgz|g")"}
  spec=${spec//@MAINTAINER@/"$maintainer"}
  spec=${spec//@CHANGEDATE@/"$(date -u -d "@$SOURCE_DATE_EPOCH" '+%a %b %d %Y')"}
  printf '%s\n' "$spec"
}

# The rpm of a laid-out .deb tree, from the .spec in the source tarball.
makerpm() { # makerpm SOURCE WORK OUT RPMARCH STAGE
  local top=$2/rpm-$4
  rm -rf "$top" && mkdir -p "$top/SOURCES"
  cp "$3/$sourcetgz" "$top/SOURCES/"
  specof "$1" >"$top/tabtools.spec"
  rpmbuild -bb --nodeps --quiet --target "$4-linux" --define "_topdir $top" --define "prebuilt $5" \
    --define "_buildhost reproducible" --define "use_source_date_epoch_as_buildtime 1" \
    --define "clamp_mtime_to_source_epoch 1" --define "source_date_epoch_from_changelog 0" \
    --define "_binary_payload w9.gzdio" --define "__os_install_post %{nil}" --define "_build_id_links none" \
    --define "_rpmfilename %%{NAME}-%%{VERSION}-%%{RELEASE}.%%{ARCH}.rpm" \
    "$top/tabtools.spec" >"$top.log" 2>&1 || { cat "$top.log"; echo "package: rpmbuild failed for $4"; return 1; }
  mv "$top/RPMS/$(rpmof "$4")" "$3/"
}

# The .deb, the .tar.gz and the .rpm of one Linux architecture.
makelinux() { # makelinux SOURCE WORK OUT BUILD ARCH DEBARCH STRIP
  local source=$1 work=$2 out=$3 build=$4 arch=$5 debarch=$6 strip=$7
  local stage=$work/deb-$debarch top
  bash "$source/packaging/deb/stage.sh" "$source" "$build" "$stage" "$debarch" "$debversion" "$maintainer" "$strip"
  settle "$stage"
  dpkg-deb --root-owner-group -Zxz --threads-max=1 --build "$stage" "$out/$(debof "$debarch")" >/dev/null
  top=$(linuxtop "$arch")
  DESTDIR=$work/tgz-$arch cmake --install "$build" --prefix "/$top" >/dev/null
  "$strip" --strip-all --remove-section=.comment --remove-section=.note "$work/tgz-$arch/$top"/bin/*
  settle "$work/tgz-$arch"
  maketgz "$work/tgz-$arch" "$top" "$out/$top.tar.gz"
  makerpm "$source" "$work" "$out" "$arch" "$stage"
}

# A Windows zip: the installed tree under one folder.
makewindows() { # makewindows WORK OUT BUILD ARCH
  local top
  top=$(wintop "$4")
  if [ "$4" = x86_64 ]; then
    DESTDIR=$1/zip-$4 cmake --install "$3" --prefix "/$top" --strip >/dev/null
  else
    DESTDIR=$1/zip-$4 cmake --install "$3" --prefix "/$top" >/dev/null
    stampexe "$1/zip-$4/$top"/*.exe
  fi
  settle "$1/zip-$4"
  makezip "$1/zip-$4" "$2/$top.zip"
}

# The macOS .tar.gz: each program universal, its x86_64 slice signed as the linker signs the
# arm64 one; the manual pages, the license and the text for Mac users beside them.
makemacos() { # makemacos SOURCE WORK OUT
  local source=$1 work=$2 out=$3 mac=$2/mac/$mactop program name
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
  maketgz "$work/mac" "$mactop" "$out/$mactop.tar.gz"
}

# makepackages SOURCE WORK OUT: builds the tree at SOURCE in WORK, and makes every package,
# SHA256SUMS and the manifests in OUT.
makepackages() {
  local source=$1 work=$2 out=$3
  rm -rf "$work" "$out"
  mkdir -p "$work" "$out"
  work=$(cd "$work" && pwd) out=$(cd "$out" && pwd) # (rpmbuild takes absolute folders alone)
  buildall "$source" "$work"
  makesource "$source" "$work" "$out"
  makelinux "$source" "$work" "$out" "$work/linux" x86_64 amd64 strip
  makelinux "$source" "$work" "$out" "$work/aarch64-linux-musl" aarch64 arm64 "$llvmbin/llvm-strip"
  makewindows "$work" "$out" "$work/mingw" x86_64
  makewindows "$work" "$out" "$work/aarch64-windows-gnu" aarch64
  makemacos "$source" "$work" "$out"
  (cd "$out" && sha256sum "${released[@]}" >SHA256SUMS)
  python3 "$source/packaging/manifests.py" "$source/packaging/release.conf" "$out" "$version"
}
