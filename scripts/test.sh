#!/usr/bin/env bash
# Builds the tools and the whole test suite, and runs it. Under CI, warnings are errors.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${TABTOOLS_BUILD:-build/test}
werror=OFF
[ "${CI:-}" = true ] && werror=ON
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
  -DTABTOOLS_WARNINGS_AS_ERRORS="$werror" "$@"
cmake --build "$build" --parallel
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc 2>/dev/null || echo 2)"
