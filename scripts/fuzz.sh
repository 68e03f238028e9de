#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer, runs
# each over its seed corpus (every seed once, as a regression test), then fuzzes each for the
# given number of seconds (30 by default). New inputs go to build/fuzz/corpus, not into the tree;
# a finding is left as build/fuzz/crash-* and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
build=build/fuzz
CXX=${FUZZ_CXX:-clang++} cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
  -DTABTOOLS_FUZZ=ON -DTABTOOLS_SANITIZE=address,undefined -DTABTOOLS_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$build" --parallel --target fuzz_convert fuzz_insert fuzz_files >/dev/null

for target in convert insert files; do
  seeds=fuzz/corpus/$target
  work=$build/corpus/$target
  mkdir -p "$work"
  "$build/fuzz/fuzz_$target" -runs=0 "$seeds"/* 2>"$build/$target-seeds.log" ||
    { cat "$build/$target-seeds.log"; echo "fuzz: a seed of $target fails"; exit 1; }
  "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len=40000 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$build/crash-$target-" "$work" "$seeds" >"$build/$target.log" 2>&1 ||
    { tail -n 40 "$build/$target.log"; echo "fuzz: $target found a fault"; exit 1; }
  echo "fuzz: $target: $(grep -E '^stat::number_of_executed_units' "$build/$target.log" | awk '{print $2}') runs in ${seconds}s, no finding"
done
