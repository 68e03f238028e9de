#!/usr/bin/env bash
# Builds the tools as they ship (Release, static) and runs the benchmark: most of it in a
# memory-backed folder where there is one, and the durable comparison on the work disk (under
# build/). Arguments: rounds in memory (200), rounds on the disk (50). Needs GNU time for the
# peak memory (Debian: apt-get install time).
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x /usr/bin/time ] || { echo "bench: GNU time is missing (apt-get install time)"; exit 1; }
build=build/bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DTABTOOLS_BENCH=ON >/dev/null
cmake --build "$build" --parallel >/dev/null

base=${TMPDIR:-/tmp}
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  base=/dev/shm
fi
memory=$(mktemp -d "$base/tabbench-XXXXXX")
mkdir -p build
disk=$(mktemp -d "$PWD/build/tabbench-disk-XXXXXX")
trap 'rm -rf "$memory" "$disk"' EXIT

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), Linux $(uname -r)"
echo "memory:  $memory ($(df -T "$memory" | awk 'NR==2 {print $2}'))"
echo "disk:    $disk ($(df -T "$disk" | awk 'NR==2 {print $2}'))"
# The interpreter itself, not a wrapper script in front of it that would slow it down.
python=$(python3 -c 'import sys; print(sys.executable)')
echo "python:  $python ($("$python" --version 2>&1))"
echo
TABBENCH_PYTHON=$python "$build/bench/tabbench" "$build" "$PWD" "$memory" "$disk" "${1:-200}" "${2:-50}"
