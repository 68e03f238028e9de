#!/usr/bin/env bash
# The license in the machine-readable form Debian reads, for the .deb and for debian/: LICENSE's
# copyright line, and its MIT text (Debian's name for it is Expat) as the License paragraph.
#   copyright.sh LICENSE
set -euo pipefail
echo "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
echo "Upstream-Name: tabtools"
echo
echo "Files: *"
echo "Copyright: $(sed -n 's/^Copyright (c) //p' "$1")"
echo "License: Expat"
sed -n '/^Permission/,$p' "$1" | sed 's/^$/./; s/^/ /'
