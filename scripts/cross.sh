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

# Lets the kernel hand the other architecture's programs to qemu-user.
registerqemu() { # registerqemu ARCH
  local binfmt=/proc/sys/fs/binfmt_misc
  [ -e "$binfmt/qemu-$1" ] && return
  [ -e "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt" ||
    { echo "cross: cannot mount binfmt_misc (root is needed)"; exit 1; }
  [ -e "$binfmt/qemu-$1" ] && return
  local conf=/usr/lib/binfmt.d/qemu-$1.conf
  [ -f "$conf" ] || { echo "cross: no $conf (install qemu-user-binfmt)"; exit 1; }
  grep -v '^#' "$conf" | head -n 1 >"$binfmt/register" ||
    { echo "cross: cannot register qemu-$1 with binfmt_misc"; exit 1; }
}

for arch in "${arches[@]}"; do
  toolchain=$root/cmake/$arch-linux-gnu.cmake
  [ -f "$toolchain" ] || { echo "cross: no toolchain file for $arch"; exit 1; }
  command -v "$arch-linux-gnu-g++" >/dev/null || { echo "cross: $arch-linux-gnu-g++ is not installed"; exit 1; }
  [ "$arch" = i686 ] || registerqemu "$arch"
  echo "== cross $arch"
  start=$SECONDS
  build=build/cross/$arch
  gtest=$build/googletest
  if [ ! -f "$gtest/install/lib/cmake/GTest/GTestConfig.cmake" ]; then
    cmake -S /usr/src/googletest -B "$gtest/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
      -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$root/$gtest/install" -DCMAKE_INSTALL_LIBDIR=lib >/dev/null
    cmake --build "$gtest/build" --parallel "$jobs" >"$build/googletest.log" 2>&1 || { tail -n 40 "$build/googletest.log"; exit 1; }
    cmake --install "$gtest/build" >/dev/null
  fi
  cmake -S . -B "$build/tabtools" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBUILD_TESTING=ON -DTABTOOLS_WARNINGS_AS_ERRORS="$werror" -DCMAKE_EXE_LINKER_FLAGS=-static \
    -DGTest_DIR="$root/$gtest/install/lib/cmake/GTest" >/dev/null
  cmake --build "$build/tabtools" --parallel "$jobs" >"$build/build.log" 2>&1 || { tail -n 40 "$build/build.log"; exit 1; }
  echo "cross: $arch: the tools are built for $(readelf -h "$build/tabtools/converter/tabcraft" | sed -n 's/^ *Machine: *//p')"
  log=$build/ctest.log
  status=0
  ctest --test-dir "$build/tabtools" --output-on-failure --verbose --parallel "$jobs" >"$log" 2>&1 || status=$?
  # What ran: the tests passed, skipped (with each reason given, once) and failed.
  passed=$(grep -c -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed ' "$log" || true)
  skipped=$(grep -c -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*\*\*\*Skipped ' "$log" || true)
  echo "cross: $arch: $passed passed, $skipped skipped, in $((SECONDS - start)) s"
  awk '/^[0-9]+: .*: Skipped$/ { reason[$1] = 1; next }
       ($1 in reason) { test = $1; sub(/^[0-9]+: /, ""); count[$0]++; delete reason[test] }
       END { for (why in count) printf "cross: %s: skipped %d: %s\n", arch, count[why], why }' arch="$arch" "$log" | sort
  [ "$status" = 0 ] || { sed -n '/tests passed, /,$p' "$log"; echo "cross: $arch: tests failed (see $log)"; exit 1; }
done
