#!/usr/bin/env bash
# Builds the tools and the whole test suite, and runs it. Under CI, warnings are errors. At the
# end, each skipped test is listed with the reason it gave, and the time the suite took.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${TABTOOLS_BUILD:-build/test}
werror=OFF
[ "${CI:-}" = true ] && werror=ON
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
  -DTABTOOLS_WARNINGS_AS_ERRORS="$werror" "$@"
cmake --build "$build" --parallel

# GoogleTest writes a skip as "FILE:LINE: Skipped", the reason on the lines after it, then
# "[  SKIPPED ] NAME"; the checks that are not GoogleTest's write "skipped: REASON" (CTest's
# SKIP_REGULAR_EXPRESSION). Only CTest's log keeps that output for a test that did not fail.
listskipped() { # listskipped LOG
  awk '
    /^[0-9]+\/[0-9]+ Test: / { check = $3; next }
    /^skipped: / && check != "" { print "  " check ": " substr($0, 10); check = ""; next }
    /^\[ RUN      \] / { name = $4; reason = ""; inreason = 0; next }
    /: Skipped$/ { inreason = 1; next }
    /^\[  SKIPPED \] / && inreason { print "  " name ": " reason; inreason = 0; next }
    inreason { reason = reason (reason == "" ? "" : " ") $0 }
  ' "$1"
}

started=$SECONDS
status=0
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc 2>/dev/null || echo 2)" || status=$?
log=$build/Testing/Temporary/LastTest.log
if [ -f "$log" ]; then
  skipped=$(listskipped "$log")
  if [ -n "$skipped" ]; then
    echo
    echo "Skipped, each with its reason:"
    echo "$skipped"
  fi
fi
echo
echo "The tests took $((SECONDS - started)) s."
exit "$status"
