# Cross build for Windows on 64-bit ARM with zig and MinGW-w64's headers (scripts/ports.sh), with
# LLVM's windres for each program's version resource and manifest: built and checked here.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ARM64)
set(TABTOOLS_ZIG_TARGET aarch64-windows-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
find_program(CMAKE_RC_COMPILER llvm-windres HINTS "${TABTOOLS_LLVM_BIN}" REQUIRED)
# llvm-windres makes x86-64 resources unless told otherwise, and its preprocessor needs the
# Windows headers that zig carries.
get_filename_component(zigfolder "${TABTOOLS_ZIG}" DIRECTORY)
set(CMAKE_RC_FLAGS_INIT "--target=aarch64-w64-mingw32 --include-dir=${zigfolder}/lib/libc/include/any-windows-any")
