#!/usr/bin/env bash
# The version of the tree, and the two steps that change it (docs/packaging.md, Versions).
#
#   version.sh               the version the programs print: "1.4.0" at a release, and between
#                            releases the coming one with "-dev" and the commit after it
#                            (scripts/versionof.cmake finds it)
#   version.sh --base        the version CMakeLists.txt says: "1.4.0" or "1.4.0-dev"
#   version.sh --deb         the printed version for dpkg and rpm, where -dev becomes ~dev: dpkg
#                            would read 1.4.0-dev as release 1.4.0's revision "dev", newer than
#                            1.4.0, while 1.4.0~dev comes before it (rpm sorts ~ alike)
#   version.sh check         fails, naming each file, where a changelog or a manual page does not
#                            name the version CMakeLists.txt says
#   version.sh release DATE  makes the coming version the release of DATE (YYYY-MM-DD): no -dev in
#                            CMakeLists.txt, both changelogs' top sections and the manual pages'
#                            title lines dated
#   version.sh next X.Y.Z    after a release: X.Y.Z-dev in CMakeLists.txt, a section
#                            "X.Y.Z - not yet released" atop both changelogs (and CHANGELOG.md's
#                            example of a build's version naming X.Y.Z-dev), the manual pages
#                            naming X.Y.Z-dev
set -euo pipefail
cd "$(dirname "$0")/.."

base() {
  local number suffix
  number=$(sed -n 's/^project(tabtools VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
  suffix=$(sed -n 's/^set(TABTOOLS_VERSION_SUFFIX "\([-a-z0-9]*\)")$/\1/p' CMakeLists.txt)
  [ -n "$number" ] || { echo "version: no project version in CMakeLists.txt" >&2; return 1; }
  echo "$number$suffix"
}

# Each runs a CMake script that says what is wrong on its first lines, before CMake's own.
printed() {
  local said
  said=$(cmake -DSOURCE="$PWD" -DBASE="$(base)" -P scripts/versionof.cmake 2>&1) ||
    { echo "version: $(head -n 1 <<<"$said")" >&2; return 1; }
  echo "$said"
}

check() {
  local said
  said=$(cmake -DVERSION="$(base)" -DSOURCE="$PWD" -P scripts/changelogversion.cmake 2>&1) ||
    { sed -n '/^CMake Error/q; /./s/^/version: /p' <<<"$said" >&2; return 1; }
}

# rewrite FILE PYTHON: FILE's text as PYTHON leaves the variable text (bytes kept as they are,
# CR LF and all), failing with PYTHON's message.
rewrite() {
  python3 - "$1" "$2" <<'EOF'
import re, sys
name, code = sys.argv[1], sys.argv[2]
with open(name, newline="") as f:
    text = f.read()
scope = {"text": text, "re": re, "sys": sys, "name": name}
exec(code, scope)
with open(name, "w", newline="") as f:
    f.write(scope["text"])
EOF
}

release() { # release DATE
  local date=$1 version
  [[ $date =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}$ ]] || { echo "version: '$date' is not a date YYYY-MM-DD" >&2; return 1; }
  version=$(base)
  [[ $version == *-dev ]] || { echo "version: CMakeLists.txt says $version, which is released already" >&2; return 1; }
  check
  version=${version%-dev}
  rewrite CMakeLists.txt 'text = text.replace("set(TABTOOLS_VERSION_SUFFIX \"-dev\")", "set(TABTOOLS_VERSION_SUFFIX \"\")", 1)'
  rewrite CHANGELOG.md "text = text.replace('\n## $version - not yet released\n', '\n## $version - $date\n', 1)"
  rewrite windows/CHANGELOG.txt "text = re.sub(r'\r\n$version - not yet released\r\n-+\r\n', lambda m: '\r\n$version - $date\r\n' + '-' * len('$version - $date') + '\r\n', text, count=1)"
  for page in man/tabcraft.1 man/tabgraft.1; do
    rewrite "$page" "text = re.sub(r'^(\.TH \S+ \S+) \"[^\"]*\" \"tabtools $version-dev\"', r'\1 \"$date\" \"tabtools $version\"', text, count=1)"
  done
  check
  echo "version: $version is the release of $date; commit it, then make the packages"
}

next() { # next X.Y.Z
  local coming=$1 version
  [[ $coming =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "version: '$coming' is not a version X.Y.Z" >&2; return 1; }
  version=$(base)
  [[ $version != *-dev ]] || { echo "version: CMakeLists.txt says $version, not a release" >&2; return 1; }
  check
  rewrite CMakeLists.txt "text = re.sub(r'(?m)^project\(tabtools VERSION [0-9.]+', 'project(tabtools VERSION $coming', text, count=1).replace('set(TABTOOLS_VERSION_SUFFIX \"\")', 'set(TABTOOLS_VERSION_SUFFIX \"-dev\")', 1)"
  rewrite CHANGELOG.md "text = re.sub(r'\\(\`[0-9.]+-dev\\+', '(\`$coming-dev+', text.replace('\n## $version - ', '\n## $coming - not yet released\n\n## $version - ', 1), count=1)"
  rewrite windows/CHANGELOG.txt "heading = '$coming - not yet released'; text = text.replace('\r\n$version - ', '\r\n' + heading + '\r\n' + '-' * len(heading) + '\r\n\r\n\r\n$version - ', 1)"
  for page in man/tabcraft.1 man/tabgraft.1; do
    rewrite "$page" "text = text.replace('\"tabtools $version\"', '\"tabtools $coming-dev\"', 1)"
  done
  check
  echo "version: the tree is $coming-dev; commit it"
}

case ${1:-} in
"") printed ;;
--base) base ;;
--deb) printed | sed 's/-dev/~dev/' ;;
check) check ;;
release) [ $# = 2 ] || { echo "usage: version.sh release YYYY-MM-DD" >&2; exit 2; }; release "$2" ;;
next) [ $# = 2 ] || { echo "usage: version.sh next X.Y.Z" >&2; exit 2; }; next "$2" ;;
*) echo "usage: version.sh [--base | --deb | check | release YYYY-MM-DD | next X.Y.Z]" >&2; exit 2 ;;
esac
