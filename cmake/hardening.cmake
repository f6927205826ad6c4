# The compiler and linker hardening of a distribution's package, for every
# build of the project's own code (a plain `cmake -DCMAKE_BUILD_TYPE=Release`
# included): stack protector and fortified libc calls everywhere; on Linux
# also stack-clash protection, control-flow protection (CET on x86-64; on
# arm64 branch protection: return addresses signed (PAC) and branch targets
# marked (BTI)), a position-independent executable and a read-only GOT bound
# at start (full RELRO). scripts/check-hardening.sh proves it on the binaries.
add_compile_options(-fstack-protector-strong)
# The link takes the protector's runtime too (mingw-w64: libssp, static).
add_link_options(-fstack-protector-strong)

# Fortified calls need optimisation, and a sanitizer checks the same calls
# itself (its interceptors and the _chk variants do not mix). A level that the
# caller's flags already set (a distribution's CPPFLAGS) is kept.
if(NOT FETCHBENCH_SANITIZE AND NOT FETCHBENCH_FUZZ AND NOT "${CMAKE_CXX_FLAGS}" MATCHES "_FORTIFY_SOURCE")
  add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
endif()

if(NOT WIN32)
  add_compile_options(-fstack-clash-protection)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    add_compile_options(-mbranch-protection=standard)
  else()
    add_compile_options(-fcf-protection)
  endif()
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  add_link_options(LINKER:-z,relro,-z,now)
endif()
