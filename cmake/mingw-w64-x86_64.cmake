# Cross-compiling for Windows on x86-64 with Debian's mingw-w64, posix thread
# flavour (std::thread needs it). Libraries are looked for only in
# FETCHBENCH_DEPENDENCY_PREFIXES (the static dependencies) and the toolchain's own root.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Try-compiles see the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES FETCHBENCH_DEPENDENCY_PREFIXES)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${FETCHBENCH_DEPENDENCY_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained executable: the compiler's runtime, the C++ library and
# winpthreads are linked in, so only DLLs that Windows ships remain. The PE
# asks for what a current native program has: address-space layout
# randomisation with 64-bit entropy, no execution of data pages, and no
# compatibility shims for Terminal Services. No link time in the header, so
# that every build of a commit gives the same bytes.
set(CMAKE_EXE_LINKER_FLAGS_INIT
  "-static -static-libgcc -static-libstdc++ -Wl,--dynamicbase,--nxcompat,--high-entropy-va,--tsaware,--no-insert-timestamp")
