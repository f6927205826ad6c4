#!/usr/bin/env bash
# Cross-builds build-windows/fetchbench.exe, one static x86-64 Windows console
# program, with mingw-w64 on a Debian machine, against the static OpenSSL, zlib,
# nghttp2 and libidn2 that scripts/build-dependencies.sh builds from Debian's
# source packages (once; later builds take seconds).
# Usage: scripts/build-windows.sh [--test]   (--test: also the unit tests and wine)
set -euo pipefail
cd "$(dirname "$0")/.."
host=x86_64-w64-mingw32

with_tests=false
[[ "${1:-}" == "--test" ]] && with_tests=true

log() { echo "build-windows: $*" >&2; }

source scripts/lib.sh
$with_tests && install_missing "${windows_test_packages[@]}"

build_bundled_libraries windows-x86_64 build-windows

# --- fetchbench.exe ---------------------------------------------------------

# The licence notices of everything linked into the exe, for its zip: the
# libraries' (build-windows/licenses/, from the recipe) and mingw-w64's runtime
# (winpthreads).
mkdir -p build-windows/licenses/mingw-w64
cp /usr/share/doc/mingw-w64-x86-64-dev/copyright build-windows/licenses/mingw-w64/debian-copyright

tests=OFF
$with_tests && tests=ON
# Configured fresh: nothing a developer set in the build folder's cache stays.
cmake --preset windows --fresh -DFETCHBENCH_TESTS=$tests >/dev/null
cmake --build --preset windows
# The library versions inside the exe, one "package version" a line.
cut -f1,3 build-windows/dependencies.tsv | tr '\t' ' ' >build-windows/built-versions

# What the PE's import table must show (objdump -p): KnownDLLs only, which
# Windows always takes from System32, so that no DLL planted in the exe's
# folder can load before start-up limits DLL loading to System32 (crypt32 is
# delay-loaded: cmake/bundled-dependencies.cmake); and one C runtime (Debian's
# mingw-w64 links msvcrt.dll; a switch to the UCRT must be made here on purpose).
expected_c_runtime=msvcrt.dll
known_dlls='^(kernel32|advapi32|user32|shell32|ws2_32)\.dll$'
check_imports() {
    local exe=$1 imports unexpected
    imports=$($host-objdump -p "$exe" | awk '/DLL Name:/ { print tolower($3) }')
    unexpected=$(grep -Fvx "$expected_c_runtime" <<<"$imports" | grep -Ev "$known_dlls" || true)
    if [[ -n "$unexpected" ]]; then
        log "$exe imports DLLs that are not KnownDLLs, which Windows would look for beside the exe: $unexpected"
        return 1
    fi
    if ! grep -Fqx "$expected_c_runtime" <<<"$imports"; then
        log "$exe does not import $expected_c_runtime"
        return 1
    fi
}
check_imports build-windows/fetchbench.exe
scripts/check-hardening.sh build-windows/fetchbench.exe
log "built build-windows/fetchbench.exe ($(tr '\n' ',' <build-windows/built-versions | sed 's/,$//; s/,/, /g'))"
