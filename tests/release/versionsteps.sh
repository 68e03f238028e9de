#!/usr/bin/env bash
# The version of a tree, as scripts/version.sh prints and changes it, on copies of the files that
# say it (CMakeLists.txt, both changelogs, the manual pages) in WORK:
#   - with git, between releases: the commit, and ".dirty" for a changed tracked file; a tree
#     inside another project's checkout does not take that checkout's commit;
#   - without git: what tabtools.version says, refused where it names another version;
#   - "release DATE" then "next X.Y.Z" leave trees that pass the check, and each refuses the
#     tree the other one leaves.
#   versionsteps.sh SOURCE WORK
set -euo pipefail
source=$1 work=$2
rm -rf "$work" && mkdir -p "$work"
command -v git >/dev/null && command -v python3 >/dev/null || { echo "skipped: needs git and python3"; exit 77; }
export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@t \
  GIT_COMMITTER_NAME=t GIT_COMMITTER_EMAIL=t@t

fail() { echo "versionsteps: $*"; exit 1; }
expect() { # expect WHAT WANTED GOT
  [ "$2" = "$3" ] || fail "$1: '$3', not '$2'"
}
# copyof FOLDER: the files that say the version, in FOLDER.
copyof() {
  mkdir -p "$1/scripts" "$1/windows" "$1/man"
  cp "$source/CMakeLists.txt" "$source/CHANGELOG.md" "$1/"
  cp "$source/windows/CHANGELOG.txt" "$1/windows/"
  cp "$source/man/tabcraft.1" "$source/man/tabgraft.1" "$1/man/"
  cp "$source"/scripts/{version.sh,versionof.cmake,changelogversion.cmake} "$1/scripts/"
}

tree=$work/tree
copyof "$tree"
base=$(bash "$tree/scripts/version.sh" --base)
[[ $base == *-dev ]] || { echo "skipped: the tree is a release ($base); the steps start between releases"; exit 77; }

# Without git, then with the version file, then with a version file of another version.
expect "no git, no version file" "$base+unknown" "$(bash "$tree/scripts/version.sh")"
printf 'version=%s+0123456789ab\nepoch=1700000000\n' "$base" >"$tree/tabtools.version"
expect "the version file" "$base+0123456789ab" "$(bash "$tree/scripts/version.sh")"
expect "the Debian form" "${base%-dev}~dev+0123456789ab" "$(bash "$tree/scripts/version.sh" --deb)"
printf 'version=0.9.0-dev+0123456789ab\n' >"$tree/tabtools.version"
said=$(bash "$tree/scripts/version.sh" 2>&1) && fail "a version file of 0.9.0-dev is taken: $said"
grep -q "tabtools.version says version '0.9.0-dev+0123456789ab', but CMakeLists.txt says $base" <<<"$said" ||
  fail "a version file of another version is refused with: $said"
rm "$tree/tabtools.version"

# With git: the commit, ".dirty" after a change, and a tree inside that checkout is not it.
git -C "$tree" init -q && git -C "$tree" add -A && git -C "$tree" commit -q -m one
commit=$(git -C "$tree" rev-parse --short=12 HEAD)
expect "a git tree" "$base+$commit" "$(bash "$tree/scripts/version.sh")"
echo >>"$tree/man/tabcraft.1"
expect "a changed git tree" "$base+$commit.dirty" "$(bash "$tree/scripts/version.sh")"
git -C "$tree" checkout -q -- man/tabcraft.1
copyof "$tree/inner"
expect "a tree inside a checkout" "$base+unknown" "$(bash "$tree/inner/scripts/version.sh")"
rm -rf "$tree/inner"

# The release, then the next version.
coming=${base%-dev}
said=$(bash "$tree/scripts/version.sh" next 9.9.9 2>&1) && fail "next is taken between releases: $said"
bash "$tree/scripts/version.sh" release 2030-01-02 >/dev/null
expect "the release's version" "$coming" "$(bash "$tree/scripts/version.sh")"
grep -qx "## $coming - 2030-01-02" "$tree/CHANGELOG.md" || fail "CHANGELOG.md has no section '$coming - 2030-01-02'"
heading="$coming - 2030-01-02"
grep -A1 -x "$heading"$'\r' "$tree/windows/CHANGELOG.txt" | tail -n 1 | grep -qx -- "${heading//?/-}"$'\r' ||
  fail "windows/CHANGELOG.txt does not open with '$heading', underlined to its length, in CR LF"
for page in tabcraft tabgraft; do
  head -n 1 "$tree/man/$page.1" | grep -q "\"2030-01-02\" \"tabtools $coming\"" ||
    fail "man/$page.1 is not dated 2030-01-02 for $coming: $(head -n 1 "$tree/man/$page.1")"
done
said=$(bash "$tree/scripts/version.sh" release 2030-01-03 2>&1) && fail "a release is released again: $said"
bash "$tree/scripts/version.sh" next 9.9.9 >/dev/null
expect "the next version" "9.9.9-dev" "$(bash "$tree/scripts/version.sh" --base)"
grep -m1 '^## ' "$tree/CHANGELOG.md" | grep -qx '## 9.9.9 - not yet released' || fail "CHANGELOG.md does not open with 9.9.9"
grep -c "^## $coming - 2030-01-02\$" "$tree/CHANGELOG.md" | grep -qx 1 || fail "CHANGELOG.md lost the release's section"

# And the check names each file that another version leaves behind.
sed -i '1s/9.9.9-dev/9.9.8-dev/' "$tree/man/tabgraft.1"
said=$(bash "$tree/scripts/version.sh" check 2>&1) && fail "the check takes a manual page of 9.9.8-dev"
grep -q "man/tabgraft.1 has the title line" <<<"$said" || fail "the check does not name man/tabgraft.1: $said"
! grep -q -e CHANGELOG -e tabcraft.1 <<<"$said" || fail "the check names a file that is right: $said"
echo "versionsteps: the version of a tree with and without git, and the release and next steps"
