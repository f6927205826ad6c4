# Cross-compiling for Linux on arm64 with Debian's aarch64 toolchain
# (gcc-aarch64-linux-gnu, g++-aarch64-linux-gnu), against its glibc in
# /usr/aarch64-linux-gnu. Libraries are looked for only in
# FETCHBENCH_DEPENDENCY_PREFIXES (the static dependencies) and that root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Try-compiles see the prefixes too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES FETCHBENCH_DEPENDENCY_PREFIXES)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu ${FETCHBENCH_DEPENDENCY_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
