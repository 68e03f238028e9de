#!/usr/bin/env bash
# Builds the tools as they ship (Release, static) and runs the benchmark in a memory-backed
# folder where there is one. Arguments: rounds at the real sizes (200), rounds at 512 MiB (10).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DTABTOOLS_BENCH=ON >/dev/null
cmake --build "$build" --parallel >/dev/null

base=${TMPDIR:-/tmp}
if [ -d /dev/shm ] && [ -w /dev/shm ] && [ "$(df -k --output=avail /dev/shm | tail -n 1)" -gt 1200000 ]; then
  base=/dev/shm
fi
work=$(mktemp -d "$base/tabbench-XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), Linux $(uname -r)"
echo "folder:  $work ($(df -T "$work" | awk 'NR==2 {print $2}'))"
# The interpreter itself, not a wrapper script in front of it that would slow it down.
python=$(python3 -c 'import sys; print(sys.executable)')
echo "python:  $python ($("$python" --version 2>&1))"
echo
TABBENCH_PYTHON=$python "$build/bench/tabbench" "$build" "$PWD" "$work" "${1:-200}" "${2:-10}"
