#!/usr/bin/env bash
# Prints the version the programs print, read from CMakeLists.txt: the project's version, with
# TABTOOLS_VERSION_SUFFIX (-dev between releases) after it. With --deb, the same as a Debian
# version, where -dev becomes ~dev: dpkg would read 1.4.0-dev as release 1.4.0 with the revision
# "dev", newer than 1.4.0, while 1.4.0~dev comes before it.
set -euo pipefail
cd "$(dirname "$0")/.."
number=$(sed -n 's/^project(tabtools VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
suffix=$(sed -n 's/^set(TABTOOLS_VERSION_SUFFIX "\([-a-z0-9]*\)")$/\1/p' CMakeLists.txt)
[ -n "$number" ] || { echo "version: no project version in CMakeLists.txt" >&2; exit 1; }
if [ "${1:-}" = --deb ]; then
  echo "$number${suffix/-/\~}"
else
  echo "$number$suffix"
fi
