# Cross build for 64-bit x86 Linux with musl, static, with zig (scripts/ports.sh); the programs
# run on this machine as they are.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TABTOOLS_ZIG_TARGET x86_64-linux-musl)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
