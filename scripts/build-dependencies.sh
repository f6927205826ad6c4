#!/usr/bin/env bash
# Builds the static libraries that the Windows exe and the portable Linux binary
# link (OpenSSL, zlib, nghttp2, and libidn2 with its bundled libunistring) from
# Debian's own source packages, once per target, version and recipe: each is
# kept in a cache folder outside the checkout, so later builds take seconds.
#
# Usage: scripts/build-dependencies.sh TARGET BUILD_DIR
#   TARGET     windows-x86_64 (mingw-w64) or linux-x86_64 (the system's gcc)
#   BUILD_DIR  gets dependencies.tsv, one line per library:
#              package<TAB>chosen version<TAB>built version<TAB>cache folder
#              (chosen: the newest the archive offers; built: what was built,
#              older when the archive has lost the chosen one's files), and
#              licenses/<package>/, the notices of what the binary links.
# Each cache folder holds lib/ and include/, built-version ("package version"),
# chosen-version, share/licenses/<package>/ and source-files/: the .dsc and the
# tarballs it names, exactly as downloaded from the archive.
set -euo pipefail
cd "$(dirname "$0")/.."
repository=$PWD
jobs=2  # the machine is shared: never more

usage() { echo "usage: scripts/build-dependencies.sh windows-x86_64|linux-x86_64 BUILD_DIR" >&2; exit 2; }
(( $# == 2 )) || usage
target=$1
build_dir=$2

log() { echo "build-dependencies: $*" >&2; }

# --- The targets --------------------------------------------------------------
# What differs between them; everything else in the recipe is written once.

source scripts/lib.sh
case $target in
    windows-x86_64)
        host=x86_64-w64-mingw32
        cc=$host-gcc
        packages=("${windows_packages[@]}")
        target_cflags=()
        openssl_configure=(mingw64 "--cross-compile-prefix=$host-"
            # Configure takes a Windows path for relative on a Linux host, so the
            # openssldir is given relative to the prefix: both are then under
            # C:/Program Files, which only administrators can write.
            "--prefix=C:/Program Files/fetchbench" --openssldir=ssl)
        zlib_environment=("CHOST=$host")
        # Told that there is no clock_gettime, nghttp2 surely takes
        # GetTickCount64, which it prefers where it finds it; winpthreads'
        # clock_gettime would need its DLL.
        nghttp2_options=(-DCMAKE_TOOLCHAIN_FILE="$repository/cmake/mingw-w64-x86_64.cmake" -DHAVE_CLOCK_GETTIME=0)
        recipe_inputs=("$repository/cmake/mingw-w64-x86_64.cmake")
        ;;
    linux-x86_64)
        host=x86_64-linux-gnu
        cc=gcc
        packages=("${portable_packages[@]}")
        # Linked into a position-independent executable, with the protections
        # of Debian's own builds.
        target_cflags=(-fPIC -fstack-clash-protection -fcf-protection)
        # /usr/lib/ssl is where Debian and Ubuntu keep OpenSSL's certs/ (a link
        # to /etc/ssl/certs) and cert.pem, and only root can write there.
        openssl_configure=(linux-x86_64 --prefix=/usr --openssldir=/usr/lib/ssl)
        zlib_environment=("CC=$cc")
        nghttp2_options=("-DCMAKE_C_COMPILER=$cc")
        recipe_inputs=()
        ;;
    *) usage ;;
esac
install_missing "${packages[@]}"

# Every library, both targets: optimised, with stack protector and fortified
# libc calls. No -g: the objects then carry no build paths but __FILE__'s,
# which each build maps away where its sources are named by absolute paths.
library_cflags="-O2 -fstack-protector-strong -D_FORTIFY_SOURCE=2 ${target_cflags[*]}"

# --- Debian source packages ---------------------------------------------------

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

# --- The recipe ---------------------------------------------------------------
# Each function builds one library in the current folder (the unpacked source)
# and installs it into $prefix. Everything here is part of the cache key.

# Runs a command with its output kept in quiet.log, shown only when it fails.
quietly() {
    "$@" >quiet.log 2>&1 || { tail -n 30 quiet.log >&2; return 1; }
}

build_zlib() {
    # Debian's source has no win32/ folder; the portable configure does it.
    env "${zlib_environment[@]}" CFLAGS="$library_cflags -ffile-prefix-map=$PWD=." \
        ./configure --static --prefix="$prefix" >/dev/null
    make -j"$jobs" libz.a >/dev/null
    make install-libs install-headers >/dev/null 2>&1 || make install >/dev/null
}

build_openssl() {
    # The folders compiled into the library name no place a user could plant a
    # file in: the program loads no configuration file and finds its roots
    # itself. Only the two libraries are built: no programs, manuals, tests,
    # engines, loadable modules or QUIC, which the client does not use. The
    # flags are compiled into the library as text (OpenSSL_version), so they
    # carry no build path; none is needed, since it compiles relative paths.
    # Its build date is SOURCE_DATE_EPOCH's.
    # shellcheck disable=SC2086 # the flags are words
    quietly ./Configure "${openssl_configure[@]}" --libdir=lib no-shared no-tests no-engine no-module no-apps \
        no-docs no-quic $library_cflags
    quietly make -j"$jobs" build_libs
    mkdir -p "$prefix/lib" "$prefix/include"
    cp libssl.a libcrypto.a "$prefix/lib/"
    cp -r include/openssl "$prefix/include/"
}

build_nghttp2() {
    # The static library alone (nghttp2 1.64's options).
    cmake -S . -B build-static "${nghttp2_options[@]}" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_C_FLAGS="$library_cflags -ffile-prefix-map=$PWD=." -DCMAKE_C_FLAGS_RELEASE=-DNDEBUG \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DENABLE_LIB_ONLY=ON -DBUILD_STATIC_LIBS=ON -DBUILD_SHARED_LIBS=OFF \
        -DBUILD_TESTING=OFF -DENABLE_DOC=OFF >/dev/null
    cmake --build build-static -j"$jobs" >/dev/null
    cmake --install build-static >/dev/null
}

build_libidn2() {
    # With its bundled libunistring, which the Windows build has no other of
    # and which the portable binary must carry. Older versions (2.3.3) have no
    # option to insist on it, and take a system's libunistring they find.
    quietly env CC="$cc" CFLAGS="$library_cflags -ffile-prefix-map=$PWD=." ./configure --host=$host \
        --prefix="$prefix" --disable-shared --enable-static --disable-doc --disable-nls \
        --with-included-libunistring --without-libiconv-prefix --disable-valgrind-tests
    if grep -q '^#define HAVE_LIBUNISTRING 1' config.h; then
        echo "libidn2 would link the system's libunistring: remove libunistring-dev" >&2
        return 1
    fi
    quietly make -j"$jobs" -C gl
    quietly make -j"$jobs" -C unistring
    quietly make -j"$jobs" -C lib
    quietly make -C lib install
}

# The notices a binary distribution must carry: Debian's copyright file of the
# source package and the upstream licence files, kept with the library.
keep_licence_notices() {
    local notices=$prefix/share/licenses/$1
    mkdir -p "$notices"
    cp debian/copyright "$notices/debian-copyright"
    find . -maxdepth 1 -type f \( -name 'LICENSE*' -o -name 'COPYING*' \) -exec cp {} "$notices/" \;
}

# Builds the unpacked source in ./source as the recipe says, with the date of
# its own Debian changelog for whatever the build embeds.
build_source() {
    local package=$1
    cd source
    SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -STimestamp)
    export SOURCE_DATE_EPOCH
    "build_$package"
    keep_licence_notices "$package"
}

# FETCHBENCH_DEPENDENCY_CACHE names another cache, e.g. an empty one to build
# every library again and compare.
if [[ -n "${FETCHBENCH_DEPENDENCY_CACHE:-}" ]]; then
    cache_root=$FETCHBENCH_DEPENDENCY_CACHE
elif [[ -w /var/cache || -w /var/cache/fetchbench-dependencies ]]; then
    cache_root=/var/cache/fetchbench-dependencies
else
    cache_root=${XDG_CACHE_HOME:-$HOME/.cache}/fetchbench-dependencies
fi

# Downloads the source of package=version into ./source, and its Debian source
# files (the .dsc and the tarballs it names) into ./source-files. When the
# archive has lost that version's files, as happens to security updates, the
# next newest version it offers serves, down to the package's least version.
fetch_source() {
    local package=${1%%=*} version=${1#*=} candidate
    for candidate in "$version" $(offered_versions "$package" | grep -vxF "$version"); do
        dpkg --compare-versions "$candidate" ge "${least_versions[$package]:-0}" || continue
        rm -rf download source source-files && mkdir download
        if (cd download && apt-get source -qq --only-source "$package=$candidate" >/dev/null 2>&1); then
            mv "$(find download -mindepth 1 -maxdepth 1 -type d | head -n1)" source
            mv download source-files
            [[ "$candidate" == "$version" ]] || log "$package $version is not in the archive; building $candidate"
            echo "$package $candidate" >built-version
            return 0
        fi
    done
    log "cannot download the source of $package (${least_versions[$package]:-any version})"
    return 1
}

# The cache folder of package=version for this target: keyed by the version the
# archive offers and by a hash of its recipe (the target's settings, the build
# function, the files it reads, the compilers), so that a new version of one
# library rebuilds only that one.
cache_folder() {
    local entry=$1 package=${1%%=*} recipe_hash
    recipe_hash=$( {
        # The checkout's path is no part of the recipe.
        declare -p target host cc library_cflags openssl_configure zlib_environment nghttp2_options |
            sed "s|$repository/|./|g"
        declare -f quietly build_source "build_$package" keep_licence_notices
        [[ ${#recipe_inputs[@]} == 0 ]] || cat "${recipe_inputs[@]}"
        $cc --version | head -n1
        [[ $target != windows-x86_64 ]] || "$host-gcc-posix" --version | head -n1
    } | sha256sum | cut -c1-16)
    echo "$cache_root/$target/$(echo "$entry" | tr '=~:+' '-___')-$recipe_hash"
}

# Builds package=version into its cache folder unless it is there. A lock per
# folder lets builds running side by side wait for one another's library
# instead of building it twice.
build_into_cache() {
    local entry=$1 package=${1%%=*} final_prefix=$2 work lock
    mkdir -p "$cache_root/$target"
    exec {lock}>"$final_prefix.lock"
    if ! flock -n "$lock"; then
        log "waiting for another build of $entry for $target"
        flock "$lock"
    fi
    if [[ ! -e "$final_prefix/built-version" ]]; then
        log "building $entry for $target into $final_prefix"
        work=$(mktemp -d "$cache_root/work.XXXXXX")
        # shellcheck disable=SC2064 # the folder of this pass
        trap "rm -rf '$work'" EXIT
        prefix=$work/prefix
        (cd "$work" && fetch_source "$entry" && build_source "$package")
        mv "$work/built-version" "$work/source-files" "$prefix/"
        echo "$entry" | tr '=' ' ' >"$prefix/chosen-version"
        rm -rf "$final_prefix"
        mv "$prefix" "$final_prefix"
        rm -rf "$work"
        trap - EXIT
    fi
    exec {lock}>&-
}

# --- The libraries of this target ---------------------------------------------

mkdir -p "$build_dir"
rm -rf "$build_dir/licenses" && mkdir "$build_dir/licenses"
inventory=$build_dir/dependencies.tsv
: >"$inventory.new"
for package in "${source_packages[@]}"; do
    chosen=$(offered_versions "$package" | head -n1)
    [[ -n "$chosen" ]] || { log "the archive offers no source of $package for $source_release"; exit 1; }
    folder=$(cache_folder "$package=$chosen")
    build_into_cache "$package=$chosen" "$folder"
    built=$(cut -d' ' -f2 "$folder/built-version")
    if [[ "$built" == "$chosen" ]]; then
        log "$package $built: $folder"
    else
        log "$package $built (the archive offers $chosen but has lost its files): $folder"
    fi
    printf '%s\t%s\t%s\t%s\n' "$package" "$chosen" "$built" "$folder" >>"$inventory.new"
    cp -r "$folder/share/licenses/." "$build_dir/licenses/"
done
mv "$inventory.new" "$inventory"
