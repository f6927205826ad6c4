#!/usr/bin/env bash
# Cross-builds build-windows/fetchbench.exe, one static x86-64 Windows console
# program, with mingw-w64 on a Debian machine. OpenSSL, zlib, nghttp2 and
# libidn2 are built as static libraries from Debian's own source packages, once:
# each is kept in a cache folder outside the checkout, keyed by its source
# version and its recipe, so later builds take seconds.
# Usage: scripts/build-windows.sh [--test]   (--test: also the unit tests and wine)
set -euo pipefail
cd "$(dirname "$0")/.."
repository=$PWD
host=x86_64-w64-mingw32
jobs=2  # the machine is shared: never more

with_tests=false
[[ "${1:-}" == "--test" ]] && with_tests=true

log() { echo "build-windows: $*" >&2; }

# --- Packages ---------------------------------------------------------------

source scripts/lib.sh
packages=("${windows_packages[@]}")
$with_tests && packages+=("${windows_test_packages[@]}")
install_missing "${packages[@]}"

# --- Debian source packages -------------------------------------------------

# The libraries come from Debian's current stable release, with its point and
# security updates, whatever release the machine runs; the machine's own
# release serves a library whose sources the archive no longer has there (as
# libidn2's .dsc, at the time of writing). Only deb-src entries are added,
# which give apt-get source its versions and change none of the machine's
# binary packages. A new stable release is a change of the recipe.
source_release=trixie
machine_release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[[ "$machine_release" != "$source_release" ]] || machine_release=
# The least version of a library that may be built: the OpenSSL that has the
# post-quantum hybrid groups.
declare -A least_versions=([openssl]=3.5)
deb_src_list=/etc/apt/sources.list.d/fetchbench-deb-src.sources

deb_src_entries() {
    local keyring=/usr/share/keyrings/debian-archive-keyring.gpg release suites=() security_suites=()
    for release in $source_release $machine_release; do
        suites+=("$release" "$release-updates")
        security_suites+=("$release-security")
    done
    printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: %s\n\n' \
        "$(debian_mirror debian)" "${suites[*]}" "$keyring"
    printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: %s\n' \
        "$(debian_mirror debian-security)" "${security_suites[*]}" "$keyring"
}

if ! cmp -s <(deb_src_entries) "$deb_src_list"; then
    log "writing deb-src entries for $source_release in $deb_src_list"
    deb_src_entries >"$deb_src_list.new"
    mv "$deb_src_list.new" "$deb_src_list"
fi
apt_update_if_stale

source_packages=(openssl zlib nghttp2 libidn2)

# The versions of a source package that the archive offers, newest (apt's
# choice) first.
offered_versions() {
    apt-cache showsrc --only-source "$1" 2>/dev/null | awk '$1 == "Version:" { print $2 }' | sort -u -r -V
}

# Source version of every package, the newest offered: "openssl=3.5.10-1~deb13u1 ...".
chosen_versions=()
choose_versions() {
    local package version
    chosen_versions=()
    for package in "${source_packages[@]}"; do
        version=$(offered_versions "$package" | head -n1)
        [[ -n "$version" ]] || return 1
        chosen_versions+=("$package=$version")
    done
}

choose_versions || { log "the archive offers no source of ${source_packages[*]} for $source_release"; exit 1; }

# --- The recipe -------------------------------------------------------------
# Each function builds one library in the current folder (the unpacked source)
# and installs it into $prefix. Everything here is part of the cache key.

toolchain_file=$repository/cmake/mingw-w64-x86_64.cmake

# Runs a command with its output kept in quiet.log, shown only when it fails.
quietly() {
    "$@" >quiet.log 2>&1 || { tail -n 30 quiet.log >&2; return 1; }
}

build_zlib() {
    # Debian's source has no win32/ folder; the portable configure does it.
    CHOST=$host CFLAGS="-O2" ./configure --static --prefix="$prefix" >/dev/null
    make -j"$jobs" libz.a >/dev/null
    make install-libs install-headers >/dev/null 2>&1 || make install >/dev/null
}

build_openssl() {
    # The folders compiled into the library name no place a user could plant a
    # file in: the program loads no configuration file and finds its roots
    # itself, and these folders are only admin-writable on Windows. Configure
    # takes a Windows path for relative on a Linux host, so the openssldir is
    # given relative to the prefix. Only the two libraries are built: no
    # programs, manuals or QUIC, which the client does not use.
    quietly ./Configure mingw64 no-shared no-tests no-engine no-module no-apps no-docs no-quic \
        --cross-compile-prefix=$host- --prefix="C:/Program Files/fetchbench" --openssldir=ssl --libdir=lib
    quietly make -j"$jobs" build_libs
    mkdir -p "$prefix/lib" "$prefix/include"
    cp libssl.a libcrypto.a "$prefix/lib/"
    cp -r include/openssl "$prefix/include/"
}

build_nghttp2() {
    # The static library alone (nghttp2 1.64's options). Told that there is no
    # clock_gettime, the library surely takes GetTickCount64, which it prefers
    # where it finds it; winpthreads' clock_gettime would need its DLL.
    cmake -S . -B build-mingw -DCMAKE_TOOLCHAIN_FILE="$toolchain_file" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DENABLE_LIB_ONLY=ON -DBUILD_STATIC_LIBS=ON -DBUILD_SHARED_LIBS=OFF \
        -DBUILD_TESTING=OFF -DENABLE_DOC=OFF -DHAVE_CLOCK_GETTIME=0 >/dev/null
    cmake --build build-mingw -j"$jobs" >/dev/null
    cmake --install build-mingw >/dev/null
}

build_libidn2() {
    # Its bundled libunistring, since there is no Windows one to link.
    ./configure --host=$host --prefix="$prefix" --disable-shared --enable-static --disable-doc --disable-nls \
        --without-libiconv-prefix --disable-valgrind-tests >/dev/null
    make -j"$jobs" -C gl >/dev/null
    make -j"$jobs" -C unistring >/dev/null
    make -j"$jobs" -C lib >/dev/null
    make -C lib install >/dev/null
}

# The notices a binary distribution must carry: Debian's copyright file of the
# source package and the upstream licence files, kept with the library.
keep_licence_notices() {
    local notices=$prefix/share/licenses/$1
    mkdir -p "$notices"
    cp debian/copyright "$notices/debian-copyright"
    find . -maxdepth 1 -type f \( -name 'LICENSE*' -o -name 'COPYING*' \) -exec cp {} "$notices/" \;
}

if [[ -w /var/cache || -w /var/cache/fetchbench-windows ]]; then
    cache_root=/var/cache/fetchbench-windows
else
    cache_root=${XDG_CACHE_HOME:-$HOME/.cache}/fetchbench-windows
fi

# Downloads the source of package=version into ./source. When the archive has
# lost that version's .dsc, as happens to security updates, the next newest
# version it offers serves, down to the package's least version.
fetch_source() {
    local package=${1%%=*} version=${1#*=} candidate
    for candidate in "$version" $(offered_versions "$package" | grep -vxF "$version"); do
        dpkg --compare-versions "$candidate" ge "${least_versions[$package]:-0}" || continue
        rm -rf download source && mkdir download
        if (cd download && apt-get source -qq --only-source "$package=$candidate" >/dev/null 2>&1); then
            mv "$(find download -mindepth 1 -maxdepth 1 -type d | head -n1)" source
            [[ "$candidate" == "$version" ]] || log "$package $version is not in the archive; building $candidate"
            echo "$package $candidate" >built-version
            return 0
        fi
    done
    log "cannot download the source of $package (${least_versions[$package]:-any version})"
    return 1
}

# Each library has its own cache folder, keyed by the version the archive offers
# and by a hash of its recipe (with the toolchain file where it uses it) and of
# the compiler; a new
# version of one library rebuilds only that one.
prefixes=()
built_versions=()
for entry in "${chosen_versions[@]}"; do
    package=${entry%%=*}
    recipe_hash=$( {
        declare -f "build_$package" keep_licence_notices
        [[ $package != nghttp2 ]] || cat "$toolchain_file"
        $host-gcc-posix --version | head -n1
    } | sha256sum | cut -c1-16)
    prefix=$cache_root/$(echo "$entry" | tr '=~:+' '-___')-$recipe_hash
    if [[ ! -e "$prefix/built-version" ]]; then
        log "building $entry into $prefix"
        mkdir -p "$cache_root"
        work=$(mktemp -d "$cache_root/work.XXXXXX")
        # shellcheck disable=SC2064 # the folder of this pass
        trap "rm -rf '$work'" EXIT
        final_prefix=$prefix
        prefix=$work/prefix
        (cd "$work" && fetch_source "$entry" && cd source && "build_$package" && keep_licence_notices "$package")
        mv "$work/built-version" "$prefix/"
        rm -rf "$final_prefix"
        mv "$prefix" "$final_prefix"
        prefix=$final_prefix
        rm -rf "$work"
        trap - EXIT
    fi
    log "$(cat "$prefix/built-version"): $prefix"
    prefixes+=("$prefix")
    built_versions+=("$(cat "$prefix/built-version")")
done

# --- fetchbench.exe ---------------------------------------------------------

# The licence notices of everything linked into the exe, for its zip: the
# libraries above and mingw-w64's runtime (winpthreads).
rm -rf build-windows/licenses && mkdir -p build-windows/licenses
for prefix in "${prefixes[@]}"; do
    cp -r "$prefix/share/licenses/." build-windows/licenses/
done
mkdir -p build-windows/licenses/mingw-w64
cp /usr/share/doc/mingw-w64-x86-64-dev/copyright build-windows/licenses/mingw-w64/debian-copyright

tests=OFF
$with_tests && tests=ON
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE="$toolchain_file" -DFETCHBENCH_WINDOWS_PREFIX="$(IFS=";"; echo "${prefixes[*]}")" \
    -DCMAKE_BUILD_TYPE=Release -DFETCHBENCH_TESTS=$tests >/dev/null
cmake --build build-windows -j"$jobs"
# The library versions inside the exe, one "package version" a line.
printf '%s\n' "${built_versions[@]}" >build-windows/built-versions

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
