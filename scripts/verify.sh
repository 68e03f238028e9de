#!/usr/bin/env bash
# The checks CI runs beyond the test suite. Give step names to run some (clang sanitize tidy
# format fuzz windows); with none, all run in that order. Each needs its tools installed, as
# .ci/run does.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
werror=OFF
[ "${CI:-}" = true ] && werror=ON

# The whole suite built with clang, warnings as errors under CI as with g++.
step_clang() {
  CXX=clang++ TABTOOLS_BUILD=build/clang bash scripts/test.sh
}

# The whole suite, the programs run whole included, under AddressSanitizer and
# UndefinedBehaviorSanitizer with no recovery.
step_sanitize() {
  CXX=clang++ TABTOOLS_BUILD=build/sanitize bash scripts/test.sh -DTABTOOLS_SANITIZE=address,undefined
}

posixsources() { git ls-files '*.cpp' | grep -v -e '_windows\.cpp$' -e '_macos\.cpp$' -e '^tests/windows/'; }

# clang-tidy with the checks in .clang-tidy, and cppcheck, on every source file.
step_tidy() {
  CXX=clang++ cmake -S . -B build/tidy -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DTABTOOLS_FUZZ=ON -DTABTOOLS_BENCH=ON >/dev/null
  # The Windows-only and macOS-only sources are compiled, warnings as errors, by the windows
  # step and by scripts/ports.sh instead.
  posixsources | xargs -P "$jobs" -n 1 clang-tidy -p build/tidy --quiet 2>/dev/null
  cppcheck --enable=warning,performance,portability --std=c++17 --quiet --error-exitcode=1 --inline-suppr \
    -I common -I converter -I inserter common converter inserter sample tests/windows
  echo "tidy: clang-tidy and cppcheck found nothing in $(posixsources | wc -l) source files"
}

# Every source file as .clang-format lays it out.
step_format() {
  git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run --Werror
  echo "format: every source file follows .clang-format"
}

step_fuzz() {
  bash scripts/fuzz.sh "${FUZZ_SECONDS:-30}"
}

# The tools cross-built for Windows with MinGW-w64, warnings as errors, and the whole-program
# tests run on those .exe files under Wine, with the helpers that hold files open as scanners do
# and show the attributes Windows keeps; then the console checks (only a double-click in
# Explorer waits for Enter), the read-only tables as a user who is not root, and what the built
# files declare: the version resource and the manifest.
step_windows() {
  cmake -S . -B build/mingw -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=OFF -DTABTOOLS_WARNINGS_AS_ERRORS=ON >/dev/null
  cmake --build build/mingw --parallel >/dev/null
  # The suite expects the version of its own build, which names the commit: brought up to date.
  if [ -x build/test/tests/tabtools_tests ]; then cmake --build build/test --parallel >/dev/null; else bash scripts/test.sh >/dev/null; fi

  local wine=/usr/lib/wine/wine64
  [ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
  export WINEPREFIX=$PWD/build/wineprefix WINEDEBUG=-all
  # The first start makes the prefix and talks about it; get that out of the way of the tests,
  # and keep one server running throughout, so that a program starts in a fraction of a second
  # and a file held for a second is still held when the tool reaches it.
  "$wine" wineboot --init >/dev/null 2>&1 || true
  # The server that made the prefix ends as soon as its last program does, and one that starts
  # while it is ending is cut off ("recvmsg: Connection reset by peer"); let it end first, so
  # that the one that stays is ours. It ends a minute after its last program ("-p 60", parted,
  # would keep it for ever, with the caller's open files, where a step fails before the -k).
  "$(dirname "$wine")/wineserver" -w 2>/dev/null || true
  "$(dirname "$wine")/wineserver" -p60 2>/dev/null || true
  # Wine reads the names of Unix files in the locale's encoding: UTF-8, as the tests write them.
  export LC_ALL=C.UTF-8
  # Wine hides every dot-file by its own rule unless told not to; Windows hides only files with
  # the attribute, which is what the tests look at.
  "$wine" reg add 'HKCU\Software\Wine' /v ShowDotFiles /d Y /f >/dev/null 2>&1
  local helpers=build/mingw/tests/windows
  TABTOOLS_LAUNCHER=$wine \
    TABTOOLS_TABCRAFT=$PWD/build/mingw/converter/tabcraft.exe \
    TABTOOLS_TABGRAFT=$PWD/build/mingw/inserter/tabgraft.exe \
    TABTOOLS_HOLDFILE=$PWD/$helpers/holdfile.exe \
    TABTOOLS_FILEATTRIBUTES=$PWD/$helpers/fileattributes.exe \
    build/test/tests/tabtools_tests --gtest_brief=1 \
    --gtest_filter='Tabcraft*:Tabgraft*:WholeRoad*:*/Tabcraft*:*/Tabgraft*:Notices.*HardLinks:-*Fault*'
  # What no drive here does, through the call table: files that all answer number 0, the named
  # mutex denied.
  "$wine" "$helpers/seamcases.exe"
  bash scripts/windowsconsole.sh "$wine" build/mingw/converter/tabcraft.exe "$helpers"
  "$(dirname "$wine")/wineserver" -k 2>/dev/null || true
  bash scripts/windowsreadonly.sh "$wine" build/mingw/converter/tabcraft.exe build/mingw/inserter/tabgraft.exe \
    "$helpers/fileattributes.exe"
  local version
  version=$(bash scripts/version.sh)
  # The version resource carries the project's version and name; the manifest lets paths be
  # longer than 260 characters where the system allows it.
  for exe in build/mingw/converter/tabcraft.exe build/mingw/inserter/tabgraft.exe; do
    strings -el "$exe" | grep -A1 -x FileVersion | grep -qx "$version" ||
      { echo "windows: $exe has no FileVersion $version"; return 1; }
    strings -el "$exe" | grep -A1 -x CompanyName | grep -qx tabtools ||
      { echo "windows: $exe has no CompanyName tabtools"; return 1; }
    # (grep reads to the end, so that strings is not cut off by a closed pipe)
    strings "$exe" | tr -d ' \t' |
      grep -x '<longPathAwarexmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>' >/dev/null ||
      { echo "windows: the manifest of $exe does not declare longPathAware"; return 1; }
    llvm-readobj --coff-resources "$exe" | grep 'Type: GROUP_ICON ' >/dev/null || { echo "windows: $exe has no icon"; return 1; }
  done
  echo "windows: both programs carry FileVersion $version, CompanyName tabtools and an icon, and declare longPathAware"
}

steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(clang sanitize tidy format fuzz windows)
for step in "${steps[@]}"; do
  echo "== $step"
  "step_$step"
done
