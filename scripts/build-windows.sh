#!/usr/bin/env bash
# Cross-builds build-windows/fetchbench.exe, one static x86-64 Windows console
# program, with mingw-w64 on a Debian machine, against the static OpenSSL, zlib,
# nghttp2 and libidn2 that scripts/build-dependencies.sh builds from Debian's
# source packages (once; later builds take seconds).
# Usage: scripts/build-windows.sh [--test]   (--test: also the unit tests and wine)
set -euo pipefail
cd "$(dirname "$0")/.."
host=x86_64-w64-mingw32
jobs=2  # the machine is shared: never more

with_tests=false
[[ "${1:-}" == "--test" ]] && with_tests=true

log() { echo "build-windows: $*" >&2; }

source scripts/lib.sh
$with_tests && install_missing "${windows_test_packages[@]}"

# build-windows/dependencies.tsv: package, chosen and built version, cache folder.
scripts/build-dependencies.sh windows-x86_64 build-windows
prefixes=$(cut -f4 build-windows/dependencies.tsv | paste -sd';')

# --- fetchbench.exe ---------------------------------------------------------

# The licence notices of everything linked into the exe, for its zip: the
# libraries' (build-windows/licenses/, from the recipe) and mingw-w64's runtime
# (winpthreads).
mkdir -p build-windows/licenses/mingw-w64
cp /usr/share/doc/mingw-w64-x86-64-dev/copyright build-windows/licenses/mingw-w64/debian-copyright

tests=OFF
$with_tests && tests=ON
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" -DFETCHBENCH_DEPENDENCY_PREFIXES="$prefixes" \
    -DCMAKE_BUILD_TYPE=Release -DFETCHBENCH_TESTS=$tests >/dev/null
cmake --build build-windows -j"$jobs"
# The library versions inside the exe, one "package version" a line.
cut -f1,3 build-windows/dependencies.tsv | tr '\t' ' ' >build-windows/built-versions

# What the PE must show (objdump -p): only DLLs that Windows itself ships, one C
# runtime (Debian's mingw-w64 links msvcrt.dll; a switch to the UCRT must be
# made here on purpose), and the DllCharacteristics of a current native program.
expected_c_runtime=msvcrt.dll
system_dlls='^(kernel32|user32|advapi32|ws2_32|crypt32|bcrypt|shell32|ntdll|secur32|api-ms-win-core-[a-z0-9-]+)\.dll$'
required_characteristics=(DYNAMIC_BASE NX_COMPAT HIGH_ENTROPY_VA TERMINAL_SERVICE_AWARE)
check_pe() {
    local exe=$1 headers imports unexpected characteristic
    headers=$($host-objdump -p "$exe")
    imports=$(awk '/DLL Name:/ { print tolower($3) }' <<<"$headers")
    unexpected=$(grep -Fvx "$expected_c_runtime" <<<"$imports" | grep -Ev "$system_dlls" || true)
    if [[ -n "$unexpected" ]]; then
        log "$exe imports DLLs that Windows does not ship, or a second C runtime: $unexpected"
        return 1
    fi
    if ! grep -Fqx "$expected_c_runtime" <<<"$imports"; then
        log "$exe does not import $expected_c_runtime"
        return 1
    fi
    for characteristic in "${required_characteristics[@]}"; do
        if ! awk '/^DllCharacteristics/, /^SizeOfStackReserve/' <<<"$headers" | grep -qw "$characteristic"; then
            log "$exe lacks the DllCharacteristics flag $characteristic"
            return 1
        fi
    done
}
check_pe build-windows/fetchbench.exe
log "built build-windows/fetchbench.exe ($(tr '\n' ',' <build-windows/built-versions | sed 's/,$//; s/,/, /g'))"
