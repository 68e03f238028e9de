#!/usr/bin/env bash
# Lays out the tree of the .deb in STAGE from the build in BUILD of the source in SOURCE: the
# installed tree, the programs stripped of the compiler's notes as well, the manual pages
# compressed, the changelog and the license where Debian keeps them, lintian's overrides with
# their reasons, and DEBIAN/control and md5sums. scripts/package.sh and debian/rules both use it,
# so that the .deb a distribution builds holds the same files as the project's.
#   stage.sh SOURCE BUILD STAGE ARCH VERSION MAINTAINER STRIP
# ARCH is Debian's name (amd64, arm64); STRIP the strip that reads the build's programs.
set -euo pipefail
source=$1 build=$2 stage=$3 arch=$4 version=$5 maintainer=$6 strip=$7
export LC_ALL=C

rm -rf "$stage"
DESTDIR=$stage cmake --install "$build" --prefix /usr >/dev/null
"$strip" --strip-all --remove-section=.comment --remove-section=.note "$stage"/usr/bin/*
doc=$stage/usr/share/doc/tabtools
rm "$doc/LICENSE"
bash "$source/packaging/deb/copyright.sh" "$source/LICENSE" >"$doc/copyright"
gzip -9n <"$source/CHANGELOG.md" >"$doc/changelog.gz"
gzip -9n "$stage"/usr/share/man/man1/*.1
mkdir -p "$stage/usr/share/lintian/overrides"
cp "$source/packaging/deb/lintian-overrides" "$stage/usr/share/lintian/overrides/tabtools"
mkdir -p "$stage/DEBIAN"
(cd "$stage" && find usr -type f | sort | xargs md5sum) >"$stage/DEBIAN/md5sums"
size=$(du -sk --apparent-size "$stage/usr" | cut -f1)
control=$(<"$source/packaging/deb/control.in")
control=${control//@VERSION@/"$version"}
control=${control//@ARCH@/"$arch"}
control=${control//@SIZE@/"$size"}
control=${control//@MAINTAINER@/"$maintainer"}
control=${control//@HOMEPAGE@/"$(sed -n 's/^homepage=//p' "$source/packaging/release.conf")"}
printf '%s\n' "$control" >"$stage/DEBIAN/control"
