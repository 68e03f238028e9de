#!/usr/bin/env bash
# Writes debian/ into TREE, a source tree without git that scripts/package.sh makes (the source
# tarball): a native Debian source package whose "dpkg-buildpackage -us -uc -b" builds the .deb
# with the files of the project's own, through packaging/deb/rules and stage.sh.
#   source.sh SOURCE TREE VERSION DEBVERSION MAINTAINER
set -euo pipefail
source=$1 tree=$2 version=$3 debversion=$4 maintainer=$5
homepage=$(sed -n 's/^homepage=//p' "$source/packaging/release.conf")
mkdir -p "$tree/debian/source"
cp "$source/packaging/deb/rules" "$tree/debian/rules"
echo "3.0 (native)" >"$tree/debian/source/format"
# The binary paragraph's Description is the one of the project's .deb.
description=$(sed -n '/^Description:/,$p' "$source/packaging/deb/control.in")
cat >"$tree/debian/control" <<CONTROL
Source: tabtools
Section: utils
Priority: optional
Maintainer: $maintainer
Build-Depends: cmake (>= 3.16), g++
Standards-Version: 4.6.2
Homepage: $homepage
Rules-Requires-Root: no

Package: tabtools
Architecture: any
Depends: \${misc:Depends}
$description
CONTROL
cat >"$tree/debian/changelog" <<CHANGELOG
tabtools ($debversion) unstable; urgency=medium

  * tabtools $version: what changed is in CHANGELOG.md.

 -- $maintainer  $(date -u -R -d "@$SOURCE_DATE_EPOCH")
CHANGELOG
bash "$source/packaging/deb/copyright.sh" "$tree/LICENSE" >"$tree/debian/copyright"
