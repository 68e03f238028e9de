#!/usr/bin/env bash
# Mutation testing: each mutant of scripts/mutants.tsv is applied alone to a copy of the tree,
# built incrementally and run against the tests that cover it; a mutant the tests do not kill is
# a gap in the suite. Mutants listed as equivalent (their reason in the table) must survive: one
# that is killed has a wrong reason.
#
#   bash scripts/mutants.sh                 the whole table
#   bash scripts/mutants.sh --only 3,17     those mutants
#   bash scripts/mutants.sh --check         only that every mutant still applies (no build)
#   --discover   each mutant's tests run to the end, and every test that failed is listed (for
#                choosing a new mutant's covering tests; run it with the tests field "*")
#   --jobs N     trees built and tested at once (default: the number of cores)
#   --work DIR   where the trees are kept (default build/mutants); kept between runs
#   --table FILE another table of the same form
#
# A mutant's text must occur exactly once in its file: where the code moved under it, the run
# fails ("mutant N does not apply") rather than test something else.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

table=$repo/scripts/mutants.tsv
only=""
checkonly=false
discover=false
jobs=$(nproc 2>/dev/null || echo 2)
work=$repo/build/mutants
while [ $# -gt 0 ]; do
  case $1 in
  --only) only=$2; shift 2 ;;
  --jobs) jobs=$2; shift 2 ;;
  --work) work=$2; shift 2 ;;
  --table) table=$(cd "$(dirname "$2")" && pwd)/$(basename "$2"); shift 2 ;;
  --check) checkonly=true; shift ;;
  --discover) discover=true; shift ;;
  *) echo "mutants: unknown option $1" >&2; exit 2 ;;
  esac
done
mkdir -p "$work"
work=$(cd "$work" && pwd)

# The table's work (reading and checking it, applying a mutant, the report): scripts/mutanttool.py.
tool() { python3 "$repo/scripts/mutanttool.py" "$@"; }

started=$SECONDS
tool check "$table" "$repo" "$only" >"$work/selected.tsv" || exit 1
count=$(wc -l <"$work/selected.tsv")
echo "mutants: $count mutants apply"
$checkonly && exit 0

# The base tree: the sources as they are now (committed or not), built once; each worker's tree is
# a copy of it, so that a mutant costs one file's compile and the links.
copysources() { # copysources TO
  mkdir -p "$1"
  (cd "$repo" && git ls-files -co --exclude-standard -z | xargs -0 -I{} sh -c '[ -f "{}" ] && printf "%s\0" "{}"' |
    tar --null -T - -cf -) | (cd "$1" && tar -xpf -)
}
base=$work/base
rm -rf "$base/src"
copysources "$base/src"
cmake -S "$base/src" -B "$base/build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0 \
  -DBUILD_TESTING=ON -DTABTOOLS_WARNINGS_AS_ERRORS=OFF >"$work/configure.log"
echo "mutants: building the base tree"
cmake --build "$base/build" --target tabtools_tests --parallel "$(nproc 2>/dev/null || echo 2)" \
  >"$work/build.log" 2>&1 || { tail -30 "$work/build.log"; echo "mutants: the base tree does not build" >&2; exit 1; }
testbinary=tests/tabtools_tests

# The covering tests must pass on the unchanged tree, or every mutant would seem killed.
union=$(cut -f5 "$work/selected.tsv" | sort -u | paste -sd: -)
mkdir -p "$work/run.base"
if ! (cd "$work/run.base" && timeout 600 "$base/build/$testbinary" --gtest_filter="$union" >"$work/baseline.log" 2>&1); then
  grep -E '^\[  FAILED  \]' "$work/baseline.log" | head -20
  echo "mutants: the covering tests fail on the unchanged tree (see $work/baseline.log)" >&2
  exit 1
fi
echo "mutants: the covering tests pass on the unchanged tree ($((SECONDS - started)) s so far)"

# A filter that names no test (a test renamed or made a row of a table) would let its mutant
# survive unseen, or seem killed by nothing: each must match at least one test of the suite.
while IFS=$'\t' read -r id tests; do
  if ! "$base/build/$testbinary" --gtest_list_tests --gtest_filter="$tests" | grep -q '^  '; then
    echo "mutants: mutant $id: its covering tests ($tests) match no test of the suite" >&2
    exit 1
  fi
done < <(cut -f1,5 "$work/selected.tsv")

# A worker's tree: the base copied with its times, its paths made its own (times kept, so that
# nothing is rebuilt for it) and the objects that hold the programs' paths rebuilt.
maketree() { # maketree N
  local tree=$work/w$1
  rm -rf "$tree"
  mkdir -p "$tree"
  cp -a "$base/src" "$base/build" "$tree/"
  tool retarget "$tree/build" "$base" "$tree"
  find "$tree/build" \( -name 'runprogram.cpp.o' -o -name 'makesample_test.cpp.o' \) -delete
  cmake --build "$tree/build" --target tabtools_tests >"$tree/build.log" 2>&1
}

# The queue: one row at a time, taken under a lock.
cp "$work/selected.tsv" "$work/queue.tsv"
: >"$work/results.tsv"
takerow() { # a lock file of its own, since sed -i puts a new file at the queue's name
  flock "$work/queue.lock" sh -c 'head -n1 "$1"; sed -i 1d "$1"' _ "$work/queue.tsv"
}

runmutant() { # runmutant TREE ROW -> a result line
  local tree=$1 row=$2 id file tests reason
  id=$(cut -f1 <<<"$row")
  file=$(cut -f2 <<<"$row")
  tests=$(cut -f5 <<<"$row")
  reason=$(cut -f6 <<<"$row")
  tool apply "$tree/src" "$row"
  local outcome detail="" began=$SECONDS built
  if ! cmake --build "$tree/build" --target tabtools_tests >"$tree/mutant$id.build.log" 2>&1; then
    outcome=unbuilt
  else
    built=$SECONDS
    mkdir -p "$tree/run"
    local status=0 options=(--gtest_filter="$tests")
    $discover || options+=(--gtest_fail_fast)
    (cd "$tree/run" && timeout 300 "$tree/build/$testbinary" "${options[@]}" >"$tree/mutant$id.log" 2>&1) ||
      status=$?
    if [ "$status" -eq 0 ]; then
      outcome=survived
    else
      outcome=killed
      local most=1
      $discover && most=1000
      detail=$(grep -E '^\[  FAILED  \] .*\(' "$tree/mutant$id.log" | head -n "$most" |
        sed 's/^\[  FAILED  \] //; s/ (.*//; s/, where GetParam.*//' | sort -u | paste -sd: - || true)
      [ "$status" -eq 124 ] && detail="timed out"
      [ -z "$detail" ] && detail="status $status"
    fi
    detail="$detail	$((built - began))	$((SECONDS - built))"
  fi
  # Put back with a new time, so that the next build compiles the file again.
  cp "$base/src/$file" "$tree/src/$file"
  touch "$tree/src/$file"
  printf '%s\t%s\t%s\t%s\n' "$id" "$outcome" "$reason" "$detail"
}

worker() { # worker N
  local tree=$work/w$1 row
  maketree "$1" || { echo "mutants: the tree of worker $1 does not build" >&2; return 1; }
  while row=$(takerow) && [ -n "$row" ]; do
    local result
    result=$(runmutant "$tree" "$row")
    flock "$work/results.tsv" sh -c 'printf "%s\n" "$1" >>"$2"' _ "$result" "$work/results.tsv"
    tool say "$result"
  done
}

[ "$jobs" -gt "$count" ] && jobs=$count
[ "$jobs" -lt 1 ] && jobs=1
echo "mutants: $jobs trees at once"
pids=()
for n in $(seq 1 "$jobs"); do
  worker "$n" &
  pids+=($!)
done
failedworkers=0
for pid in "${pids[@]}"; do wait "$pid" || failedworkers=$((failedworkers + 1)); done

status=0
tool summary "$work/results.tsv" "$count" || status=1
[ "$failedworkers" -eq 0 ] || { echo "mutants: $failedworkers worker trees failed to build" >&2; status=1; }
echo "mutants: took $((SECONDS - started)) s with $jobs trees on $(nproc 2>/dev/null || echo '?') cores"
exit "$status"
