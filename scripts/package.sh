#!/usr/bin/env bash
# Makes the packages of the tree into build/packages (docs/packaging.md lists them): an archive
# per platform (Linux on x86-64 and on 64-bit ARM, static-pie, the second with musl; Windows on
# x64, cross-built with MinGW-w64, and on ARM64; macOS universal: the ARM64, musl and macOS
# programs cross-built with zig, as scripts/zig.sh fetches it), a .deb and an .rpm for each Linux
# architecture, the source tarball, SHA256SUMS over all of them, and the package-manager
# manifests made from those sums (build/packages/manifests).
#
# First it refuses a tree whose changelogs or manual pages name another version than
# CMakeLists.txt, and a build that prints another version than the tree's. Then it checks what
# it made without installing anything: each package unpacked into a scratch folder, the programs
# run from there on the sample (the x64 .exe files under Wine, the ARM64 Linux ones under
# qemu-aarch64 where it is installed), the manual pages rendered, lintian and rpmlint on the
# packages where they are installed, each Windows program's manifest against its machine, the
# manifests parsed and their sums checked. Last, the source tarball is unpacked elsewhere and
# everything is made again from it, later, with another umask and without git: each file must
# come out the same, byte for byte (diffoscope, where installed, shows a difference); that tree
# then runs the README's quick start, and the Debian and rpm builds of a distribution.
#
# SOURCE_DATE_EPOCH, the time of every file in the packages, is taken from the last commit, or
# without git from tabtools.version, where it is not set. Arguments go to CMake.
#   package.sh [--publish] [CMAKE ARGUMENTS]
# --publish: for a release, refuses what must not be published: a version between releases, a
# tree that differs from its commit, and the placeholders of packaging/release.conf.
# TABTOOLS_PACKAGE_ONCE=1 skips the second making and what runs on its tree.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
publish=false
[ "${1:-}" = --publish ] && { publish=true; shift; }
cmakeargs=("$@")
umask 022
export LC_ALL=C TZ=UTC
. scripts/zig.sh
. scripts/packagecheck.sh
jobs=$(nproc 2>/dev/null || echo 2)

fail() { echo "package: $*" >&2; exit 1; }

# The time of the files: set, or the commit's, or the one the tree without git was made with.
sourceepoch() {
  [ -n "${SOURCE_DATE_EPOCH:-}" ] && { echo "$SOURCE_DATE_EPOCH"; return; }
  if [ -e .git ] && git log -1 --format=%ct 2>/dev/null; then return; fi
  [ -f tabtools.version ] && sed -n 's/^epoch=//p' tabtools.version | grep . && return
  fail "no git here and no tabtools.version: set SOURCE_DATE_EPOCH to the time of the packages' files (seconds since 1970)"
}
SOURCE_DATE_EPOCH=$(sourceepoch)
export SOURCE_DATE_EPOCH
bash scripts/version.sh check || fail "the changelogs and manual pages must name the version of CMakeLists.txt"
version=$(bash scripts/version.sh)
debversion=$(bash scripts/version.sh --deb)
conf() { sed -n "s/^$1=//p" packaging/release.conf; }
maintainer=$(conf maintainer)

if $publish; then
  [[ $version != *-dev* ]] || fail "--publish: $version is a version between releases (scripts/version.sh release)"
  [ -z "$(git status --porcelain --untracked-files=no 2>&1)" ] || fail "--publish: the tree differs from its commit (git status)"
  grep -n PLACEHOLDER packaging/release.conf >&2 && fail "--publish: packaging/release.conf still holds placeholders"
fi

. scripts/packagemake.sh

out=build/packages
fetchzig
makepackages "$root" build/package "$out"
(cd "$out" && sha256sum --quiet -c SHA256SUMS)
echo "package: made $(sed 's/^[0-9a-f]*  //' "$out/SHA256SUMS" | tr '\n' ' ')in $out (SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
checkbuilds build/package
checklinux "$out" "$work"
checkwindows "$out" "$work"
checkmacos "$out" "$work"
python3 packaging/checkmanifests.py "$out" "$version"
refusesdoctored "$out" "$work"

if [ "${TABTOOLS_PACKAGE_ONCE:-}" != 1 ]; then
  again=$work/again-in-another-folder
  mkdir -p "$again"
  tar -xzf "$out/$sourcetgz" -C "$again"
  started=$SECONDS
  (
    cd "$again/$sourcetop" && umask 077 && unset SOURCE_DATE_EPOCH
    # The version and the time as the tree without git says them.
    SOURCE_DATE_EPOCH=$(sourceepoch) && export SOURCE_DATE_EPOCH
    version=$(bash scripts/version.sh) && debversion=$(bash scripts/version.sh --deb) && setnames
    makepackages "$PWD" "$PWD/build/package" "$PWD/build/packages"
  )
  samebytes "$out" "$again/$sourcetop/build/packages"
  echo "package: made again from $sourcetgz in another folder without git ($((SECONDS - started)) s), every file is the same bytes"
  checksource "$again/$sourcetop" "$out" "$work"
fi

if $publish; then
  echo "package: $version may be published: the files of $out (SHA256SUMS and all it names) go to"
  echo "  $(conf download)"
  echo "  and the manifests of $out/manifests to the package managers"
fi
