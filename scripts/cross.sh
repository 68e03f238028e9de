#!/usr/bin/env bash
# Builds GoogleTest and the whole test suite with Debian's cross compilers and runs it with
# CTest, for each architecture given (aarch64 s390x i686; all three with none). aarch64 and
# s390x programs run under qemu-user, registered with binfmt_misc so that the tests can start
# the tools as they would start native ones (this needs root, once per boot); i686 programs run
# on the x86-64 kernel itself. Everything is linked statically, so that no program needs the
# other architecture's loader or libraries at run time. Under CI, warnings are errors.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc 2>/dev/null || echo 2)
werror=OFF
[ "${CI:-}" = true ] && werror=ON
arches=("$@")
[ ${#arches[@]} -gt 0 ] || arches=(aarch64 s390x i686)

. scripts/crossrun.sh

for arch in "${arches[@]}"; do
  toolchain=$root/cmake/$arch-linux-gnu.cmake
  [ -f "$toolchain" ] || { echo "cross: no toolchain file for $arch"; exit 1; }
  command -v "$arch-linux-gnu-g++" >/dev/null || { echo "cross: $arch-linux-gnu-g++ is not installed"; exit 1; }
  [ "$arch" = i686 ] || why=$(registerqemu "$arch") || { echo "cross: $why"; exit 1; }
  echo "== cross $arch"
  start=$SECONDS
  build=build/cross/$arch
  gtest=$build/googletest
  mkdir -p "$build"
  buildgoogletest "$toolchain" "$root/$gtest" "$build/googletest.log" || exit 1
  cmake -S . -B "$build/tabtools" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBUILD_TESTING=ON -DTABTOOLS_WARNINGS_AS_ERRORS="$werror" -DCMAKE_EXE_LINKER_FLAGS=-static \
    -DGTest_DIR="$root/$gtest/install/lib/cmake/GTest" >/dev/null
  cmake --build "$build/tabtools" --parallel "$jobs" >"$build/build.log" 2>&1 || { tail -n 40 "$build/build.log"; exit 1; }
  echo "cross: $arch: the tools are built for $(readelf -h "$build/tabtools/converter/tabcraft" | sed -n 's/^ *Machine: *//p')"
  runsuite "$build/tabtools" "cross: $arch" || exit 1
  echo "cross: $arch: in $((SECONDS - start)) s"
done
