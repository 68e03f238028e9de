# What the zig cross builds share (scripts/ports.sh): zig's C++ compiler for the target that the
# including file names in TABTOOLS_ZIG_TARGET, with its own libc++ and the target's libc headers
# and stubs, and LLVM's archiver, which writes the index of ELF, Mach-O and COFF objects alike.
# zig is the program named by the environment variable ZIG, else the one on the PATH.
if(DEFINED ENV{ZIG} AND NOT "$ENV{ZIG}" STREQUAL "")
  set(TABTOOLS_ZIG "$ENV{ZIG}")
else()
  find_program(TABTOOLS_ZIG zig REQUIRED)
endif()
set(CMAKE_C_COMPILER "${TABTOOLS_ZIG}" cc -target ${TABTOOLS_ZIG_TARGET})
set(CMAKE_CXX_COMPILER "${TABTOOLS_ZIG}" c++ -target ${TABTOOLS_ZIG_TARGET})
# Debian keeps LLVM's programs in a folder of their version (package llvm).
execute_process(COMMAND llvm-config --bindir OUTPUT_VARIABLE TABTOOLS_LLVM_BIN OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
find_program(CMAKE_AR llvm-ar HINTS "${TABTOOLS_LLVM_BIN}" REQUIRED)
find_program(CMAKE_RANLIB llvm-ranlib HINTS "${TABTOOLS_LLVM_BIN}" REQUIRED)
# Nothing of this machine's own libraries or headers may reach the target's build.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
