# What scripts/cross.sh and scripts/ports.sh share, sourced by both: qemu-user registered with
# binfmt_misc, GoogleTest built for a toolchain, and a suite run with CTest and summed up.

# Lets the kernel hand the other architecture's programs to qemu-user, so that the tests can
# start the tools as they would start native ones (this needs root, once per boot). Fails,
# saying why, where it cannot.
registerqemu() { # registerqemu ARCH
  local binfmt=/proc/sys/fs/binfmt_misc
  [ -e "$binfmt/qemu-$1" ] && return
  [ -e "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null ||
    { echo "cannot mount binfmt_misc (root is needed)"; return 1; }
  [ -e "$binfmt/qemu-$1" ] && return
  local conf=/usr/lib/binfmt.d/qemu-$1.conf
  [ -f "$conf" ] || { echo "no $conf (install qemu-user-binfmt)"; return 1; }
  grep -v '^#' "$conf" | head -n 1 >"$binfmt/register" ||
    { echo "cannot register qemu-$1 with binfmt_misc"; return 1; }
}

# GoogleTest from Debian's sources, built with the toolchain and installed into the folder.
buildgoogletest() { # buildgoogletest TOOLCHAIN FOLDER LOG
  [ -f "$2/install/lib/cmake/GTest/GTestConfig.cmake" ] && return
  mkdir -p "$2"
  { cmake -S /usr/src/googletest -B "$2/build" -DCMAKE_TOOLCHAIN_FILE="$1" -DCMAKE_BUILD_TYPE=Release \
      -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$2/install" -DCMAKE_INSTALL_LIBDIR=lib &&
    cmake --build "$2/build" --parallel "$jobs" && cmake --install "$2/build"; } >"$3" 2>&1 ||
    { tail -n 40 "$3"; return 1; }
}

# Runs the built suite and says what ran: the tests passed, skipped (each reason given, once)
# and failed.
runsuite() { # runsuite BUILD LABEL
  local log=$1/ctest.log status=0 passed skipped
  ctest --test-dir "$1" --output-on-failure --verbose --parallel "$jobs" >"$log" 2>&1 || status=$?
  passed=$(grep -c -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed ' "$log" || true)
  skipped=$(grep -c -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*\*\*\*Skipped ' "$log" || true)
  echo "$2: $passed passed, $skipped skipped"
  awk '/^[0-9]+: .*: Skipped$/ { reason[$1] = 1; next }
       ($1 in reason) { test = $1; sub(/^[0-9]+: /, ""); count[$0]++; delete reason[test] }
       END { for (why in count) printf "%s: skipped %d: %s\n", label, count[why], why }' label="$2" "$log" | sort
  [ "$status" = 0 ] || { sed -n '/tests passed, /,$p' "$log"; echo "$2: tests failed (see $log)"; return 1; }
}
