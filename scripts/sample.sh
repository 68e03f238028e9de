#!/usr/bin/env bash
# Builds the tools and runs them on a generated sample, then shows what changed.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --parallel >/dev/null

sample=$build/sample-run
rm -rf "$sample"
"$build/sample/makesample" "$sample"
cd "$sample"

# od is everywhere; twelve or sixteen bytes from an offset, as hex.
hex() { od -A d -t x1 -j "$2" -N "$3" "$1" | head -n 1 | sed "s/^/  $(printf '%-15s' "$1") /"; }

cp Tarvolen Tarvolen.before
../converter/tabcraft
../inserter/tabgraft

record=7
echo
echo "Record $record, bytes 60 to 71 (the field is bytes 64 to 67):"
hex maps.dat $((record * 200 + 60)) 12
hex maps.dat.mac.0 $((record * 197 + 60)) 12
hex maps.dat.mac.1 $((record * 197 + 60)) 12
echo
echo "Tarvolen, the first 16 bytes of each stretch, before and after:"
for offset in 654656 1337248; do
  echo " at $offset:"
  hex Tarvolen.before "$offset" 16
  hex Tarvolen "$offset" 16
done
echo
echo "Tarvolen, bytes 60 to 71 of the first record in each stretch (variant 0, then variant 1):"
hex Tarvolen $((654656 + 60)) 12
hex Tarvolen $((1337248 + 60)) 12
