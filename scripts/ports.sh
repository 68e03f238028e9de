#!/usr/bin/env bash
# The tools built for other systems with zig's cross compiler (toolchain files cmake/zig-*.cmake),
# warnings as errors: macOS on Intel and on Apple silicon, Windows on 64-bit ARM, and Linux with
# musl on x86-64 and on 64-bit ARM, each program's format checked with file. The test suite is
# built for macOS too, to show that it compiles there, and built and run whole with both musl
# toolchains: natively on x86-64, and on 64-bit ARM under qemu-user where binfmt_misc lets the
# tests start the tools (as scripts/cross.sh does). Give targets to do some; with none, all.
#
# zig is pinned and fetched by scripts/zig.sh, which scripts/package.sh shares; its folder
# (TABTOOLS_ZIG_HOME) keeps GoogleTest's builds too. Needs npm, file, LLVM's tools (package llvm),
# qemu-user and GoogleTest's sources, as .ci/run installs them.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc 2>/dev/null || echo 2)
targets=("$@")
[ ${#targets[@]} -gt 0 ] ||
  targets=(x86_64-macos aarch64-macos aarch64-windows-gnu x86_64-linux-musl aarch64-linux-musl)

. scripts/crossrun.sh
. scripts/zig.sh

# Each program as scripts/zig.sh says it must be.
checkprograms() { # checkprograms TARGET BUILD
  local suffix='' program why
  [[ $1 == *windows* ]] && suffix=.exe
  for program in "$2/converter/tabcraft$suffix" "$2/inserter/tabgraft$suffix"; do
    why=$(checkprogram "$1" "$program") || { echo "ports: $1: $why"; return 1; }
  done
  echo "ports: $1: both programs are as they should be: $(file -b "$2/converter/tabcraft$suffix")"
}

# The suite is built where GoogleTest can be; it runs where the programs can.
withsuite() { [[ $1 == *linux-musl || $1 == x86_64-macos ]]; }

buildtarget() { # buildtarget TARGET
  local toolchain=$root/cmake/zig-$1.cmake build=build/ports/$1 testing=OFF options=()
  [ -f "$toolchain" ] || { echo "ports: no toolchain file for $1"; return 1; }
  mkdir -p "$build"
  if withsuite "$1"; then
    local version gtest
    version=$(sed -n 's/^ *set(GOOGLETEST_VERSION \([0-9.]*\)).*/\1/p' /usr/src/googletest/CMakeLists.txt)
    gtest=$home/googletest-$version/$1
    buildgoogletest "$toolchain" "$gtest" "$build/googletest.log" || return 1
    testing=ON
    options=(-DGTest_DIR="$gtest/install/lib/cmake/GTest")
  fi
  cmake -S . -B "$build/tabtools" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBUILD_TESTING="$testing" -DTABTOOLS_WARNINGS_AS_ERRORS=ON "${options[@]}" >"$build/configure.log" 2>&1 ||
    { tail -n 40 "$build/configure.log"; return 1; }
  cmake --build "$build/tabtools" --parallel "$jobs" >"$build/build.log" 2>&1 ||
    { tail -n 40 "$build/build.log"; return 1; }
  checkprograms "$1" "$build/tabtools"
}

testtarget() { # testtarget TARGET
  local build=build/ports/$1/tabtools why
  case $1 in
  x86_64-linux-musl) runsuite "$build" "ports: $1" ;;
  aarch64-linux-musl)
    if why=$(registerqemu aarch64); then
      runsuite "$build" "ports: $1"
    else
      echo "ports: $1: the suite is built but not run: $why"
    fi
    ;;
  esac
}

fetchzig
for target in "${targets[@]}"; do
  echo "== ports $target"
  start=$SECONDS
  buildtarget "$target"
  testtarget "$target"
  echo "ports: $target: in $((SECONDS - start)) s"
done
