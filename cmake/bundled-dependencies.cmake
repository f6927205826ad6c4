# The static OpenSSL, zlib, nghttp2 and libidn2 of the Windows exe and of the
# portable Linux binary, from the prefixes that scripts/build-dependencies.sh
# makes and that scripts/build-windows.sh and scripts/build-portable.sh pass in
# FETCHBENCH_DEPENDENCY_PREFIXES (a list, one prefix per library). Defines the
# targets the HTTP client links; nothing of the system's copies is taken.
if(NOT FETCHBENCH_DEPENDENCY_PREFIXES)
  message(FATAL_ERROR "FETCHBENCH_DEPENDENCY_PREFIXES is not set: build with scripts/build-windows.sh or scripts/build-portable.sh")
endif()

# The prefixes change with the libraries' versions: what was found in other
# ones is looked for again.
if(NOT FETCHBENCH_DEPENDENCY_PREFIXES STREQUAL FETCHBENCH_DEPENDENCY_PREFIXES_SEARCHED)
  get_cmake_property(cached_names CACHE_VARIABLES)
  foreach(name IN LISTS cached_names)
    if(name MATCHES "^(OPENSSL|LIB_EAY|SSL_EAY|ZLIB|NGHTTP2|IDN2)_")
      unset(${name} CACHE)
    endif()
  endforeach()
  set(FETCHBENCH_DEPENDENCY_PREFIXES_SEARCHED "${FETCHBENCH_DEPENDENCY_PREFIXES}" CACHE INTERNAL "")
endif()

if(NOT CMAKE_CROSSCOMPILING)
  # Libraries and headers are looked for in the prefixes only (the mingw-w64
  # toolchain file says the same for the Windows build).
  set(CMAKE_FIND_ROOT_PATH ${FETCHBENCH_DEPENDENCY_PREFIXES})
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
endif()

set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL 3 REQUIRED)
find_package(ZLIB REQUIRED)

# TARGET, an imported static library from the prefixes: ARCHIVE (static
# archives only: a shared library or a DLL's import library must never be
# taken instead), its HEADER, and the DEFINITION that makes the header declare
# the functions for static linking, not as DLL imports.
function(bundled_static_library target variable archive header definition)
  find_path(${variable}_INCLUDE_DIR ${header} REQUIRED)
  find_library(${variable}_LIBRARY NAMES ${archive} REQUIRED)
  add_library(${target} STATIC IMPORTED)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION ${${variable}_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${${variable}_INCLUDE_DIR}
    INTERFACE_COMPILE_DEFINITIONS ${definition})
endfunction()
bundled_static_library(nghttp2::nghttp2 NGHTTP2 libnghttp2.a nghttp2/nghttp2.h NGHTTP2_STATICLIB)
bundled_static_library(idn2::idn2 IDN2 libidn2.a idn2.h IDN2_STATIC)

# The program's own OpenSSL: start-up tells it to read no configuration file.
add_compile_definitions(FETCHBENCH_BUNDLED_OPENSSL)

if(WIN32)
  # crypt32.dll is no KnownDLL: a static import of it would be looked for in the
  # exe's folder first, before the program could say otherwise. It is imported
  # with delayed loading instead, from an import library made of the functions
  # listed in crypt32-delayed.def, and loaded at its first call, after the
  # program's first constructor (platform/startup_windows.cpp) has limited DLL
  # loading to System32. Nothing links the toolchain's own libcrypt32.a, so a
  # call that is not listed fails the link.
  set(CRYPT32_DELAYED_DEF ${CMAKE_CURRENT_LIST_DIR}/crypt32-delayed.def)
  set(CRYPT32_DELAYED_LIBRARY ${CMAKE_BINARY_DIR}/libcrypt32_delayed.a)
  find_program(DLLTOOL NAMES x86_64-w64-mingw32-dlltool REQUIRED)
  add_custom_command(OUTPUT ${CRYPT32_DELAYED_LIBRARY}
    COMMAND ${DLLTOOL} --input-def ${CRYPT32_DELAYED_DEF} --dllname crypt32.dll
            --output-delaylib ${CRYPT32_DELAYED_LIBRARY}
    DEPENDS ${CRYPT32_DELAYED_DEF}
    COMMENT "Delay-import library of crypt32.dll")
  add_custom_target(crypt32_delayed_library DEPENDS ${CRYPT32_DELAYED_LIBRARY})
  add_library(crypt32_delayed INTERFACE)
  target_link_libraries(crypt32_delayed INTERFACE ${CRYPT32_DELAYED_LIBRARY})
  add_dependencies(crypt32_delayed crypt32_delayed_library)

  # Windows' own libraries that the static OpenSSL calls (sockets, certificate
  # stores, random numbers), crypt32 through the delayed imports only: CMake's
  # FindOpenSSL adds the plain crypt32 to both targets, which is taken out
  # again. Then the stack protector's runtime (libssp), which mingw-w64's C
  # library does not have and the libraries' hardening calls.
  foreach(target OpenSSL::Crypto OpenSSL::SSL)
    get_target_property(dependencies ${target} INTERFACE_LINK_LIBRARIES)
    list(REMOVE_ITEM dependencies crypt32)
    set_property(TARGET ${target} PROPERTY INTERFACE_LINK_LIBRARIES ${dependencies})
  endforeach()
  set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32_delayed bcrypt advapi32 user32)
  foreach(library OpenSSL::Crypto ZLIB::ZLIB nghttp2::nghttp2 idn2::idn2)
    set_property(TARGET ${library} APPEND PROPERTY INTERFACE_LINK_LIBRARIES ssp)
  endforeach()
  # Windows 10 and later: the Winsock and certificate calls the platform layer uses.
  add_compile_definitions(_WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)
else()
  # The portable binaries run on glibc 2.34 and later (scripts/build-portable.sh
  # checks the symbol versions they need): the C++ library is linked in, the
  # GCC runtime stays shared (libgcc_s.so.1, on every glibc system), since its
  # static unwinder needs glibc 2.35's _dl_find_object, and the C++ library's
  # calls to glibc 2.36's arc4random go to the platform library's own
  # (platform/portable_arc4random.cpp), which every program here links.
  set(FETCHBENCH_PORTABLE_LINUX ON)
  add_link_options(-static-libstdc++ LINKER:--wrap=arc4random LINKER:--undefined=__wrap_arc4random)
endif()
