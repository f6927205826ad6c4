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

deb_src_list=/etc/apt/sources.list.d/fetchbench-deb-src.sources

# deb-src entries for the suites that the machine's Debian deb entries name
# (both the one-line and the deb822 forms), written once as deb822 stanzas.
write_deb_src_entries() {
    {
        # One-line form: deb [options] URI SUITE COMPONENT...
        { cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true; } |
            awk '$1 == "deb" {
                    i = 2
                    if ($2 ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
                    uri = $i; suite = $(i + 1); components = ""
                    for (j = i + 2; j <= NF && $j !~ /^#/; j++) components = components " " $j
                    if (uri ~ /debian/) printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents:%s\n\n", uri, suite, components
                 }'
        # deb822 form: every enabled stanza of type deb, as it stands, as deb-src.
        for file in /etc/apt/sources.list.d/*.sources; do
            [[ -e "$file" && "$file" != "$deb_src_list" ]] || continue
            awk 'BEGIN { RS = ""; FS = "\n" }
                 {
                     keep = 0; enabled = 1; text = ""
                     for (i = 1; i <= NF; i++) {
                         if ($i ~ /^#/) continue
                         if ($i ~ /^Types:/) { if ($i ~ /[ \t]deb([ \t]|$)/) keep = 1; $i = "Types: deb-src" }
                         if ($i ~ /^Enabled:[ \t]*no/) enabled = 0
                         if ($i ~ /^URIs:/ && $i !~ /debian/) enabled = 0
                         text = text $i "\n"
                     }
                     if (keep && enabled) printf "%s\n", text
                 }' "$file"
        done
    } >"$deb_src_list.new"
    mv "$deb_src_list.new" "$deb_src_list"
}

source_packages=(openssl zlib nghttp2 libidn2)

# The versions of a source package that the archive offers, newest (apt's
# choice) first.
offered_versions() {
    apt-cache showsrc --only-source "$1" 2>/dev/null | awk '$1 == "Version:" { print $2 }' | sort -u -r -V
}

# Source version of every package, apt's choice: "openssl=3.0.17-1~deb12u2 ...".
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

if ! choose_versions; then
    [[ -e "$deb_src_list" ]] || { log "adding deb-src entries in $deb_src_list"; write_deb_src_entries; }
    apt_update_if_stale
    choose_versions || { log "the archive offers no source of ${source_packages[*]}"; exit 1; }
fi

# --- The recipe -------------------------------------------------------------
# Each function builds one library in the current folder (the unpacked source)
# and installs it into $prefix. Everything here is part of the cache key.

toolchain_file=$repository/cmake/mingw-w64-x86_64.cmake

build_zlib() {
    # Debian's source has no win32/ folder; the portable configure does it.
    CHOST=$host CFLAGS="-O2" ./configure --static --prefix="$prefix" >/dev/null
    make -j"$jobs" libz.a >/dev/null
    make install-libs install-headers >/dev/null 2>&1 || make install >/dev/null
}

build_openssl() {
    # The folders compiled into the library name no place a user could plant a
    # file in: the program loads no configuration file and finds its roots
    # itself, and these folders are only admin-writable on Windows.
    ./Configure mingw64 no-shared no-tests no-engine no-module --cross-compile-prefix=$host- \
        --prefix="C:/Program Files/fetchbench" --openssldir="C:/Program Files/fetchbench/ssl" \
        --libdir=lib >/dev/null
    make -j"$jobs" build_libs >/dev/null
    mkdir -p "$prefix/lib" "$prefix/include"
    cp libssl.a libcrypto.a "$prefix/lib/"
    cp -r include/openssl "$prefix/include/"
}

build_nghttp2() {
    # Told that there is no clock_gettime, the library takes GetTickCount64;
    # else (winpthreads has one) a static build leaves time_now_sec undefined.
    cmake -S . -B build-mingw -DCMAKE_TOOLCHAIN_FILE="$toolchain_file" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF \
        -DENABLE_DOC=OFF -DENABLE_APP=OFF -DENABLE_HPACK_TOOLS=OFF -DENABLE_EXAMPLES=OFF \
        -DHAVE_CLOCK_GETTIME=0 >/dev/null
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

# Downloads the source of package=version (or, when the archive has lost that
# .dsc, as a security update may, the next version it offers) and unpacks it
# into ./source.
fetch_source() {
    local package=${1%%=*} version=${1#*=} candidate
    for candidate in "$version" $(offered_versions "$package" | grep -vxF "$version"); do
        rm -rf download source && mkdir download
        if (cd download && apt-get source -qq --only-source "$package=$candidate" >/dev/null 2>&1); then
            mv "$(find download -mindepth 1 -maxdepth 1 -type d | head -n1)" source
            [[ "$candidate" == "$version" ]] || log "$package $version is not in the archive; building $candidate"
            echo "$package $candidate" >built-version
            return 0
        fi
    done
    log "cannot download the source of $package"
    return 1
}

# Each library has its own cache folder, keyed by the version the archive offers
# and by a hash of its recipe (with the toolchain file where it uses it) and of
# the compiler; a new
# version of one library rebuilds only that one.
prefixes=()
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

# Only DLLs that Windows itself ships may be needed.
system_dlls='^(kernel32|user32|advapi32|ws2_32|crypt32|bcrypt|shell32|msvcrt|ucrtbase|ntdll|secur32|api-ms-win-[a-z0-9-]+)\.dll$'
unexpected=$($host-objdump -p build-windows/fetchbench.exe | awk '/DLL Name:/ { print tolower($3) }' |
    grep -Ev "$system_dlls" || true)
if [[ -n "$unexpected" ]]; then
    log "fetchbench.exe needs DLLs that Windows does not ship: $unexpected"
    exit 1
fi
log "built build-windows/fetchbench.exe"
