#!/usr/bin/env bash
# Builds the static libraries that the Windows exe and the portable Linux
# binaries link (OpenSSL, zlib, nghttp2, and libidn2 with its bundled
# libunistring) from Debian's source packages at the versions that
# packaging/dependencies.lock names, once per target, version and recipe: each
# is kept in a cache folder outside the checkout, so later builds take seconds.
#
# Usage: scripts/build-dependencies.sh TARGET BUILD_DIR
#   TARGET     windows-x86_64 (mingw-w64), linux-x86_64 (the system's gcc) or
#              linux-aarch64 (Debian's aarch64 cross compiler)
#   BUILD_DIR  gets dependencies.tsv, one line per library:
#              package<TAB>locked version<TAB>built version<TAB>prefix
#              and licenses/<package>/, the notices of what the binary links.
# Each cache folder (a prefix) holds lib/ and include/, built-version ("package
# version"), share/licenses/<package>/ and source-files/: the .dsc and the
# files it names, exactly as downloaded and checked against the lock (with
# gnulib's beside them, and bootstrapped-with naming its version, for a source
# that is bootstrapped with gnulib), whose checksums source-files.sha256 keeps;
# and files.sha256, the SHA-256 of every other file in it, written when it was
# built. A folder is used only after it is checked against both and the lock
# (check_cache_folder in scripts/debian-archive.sh).
#
# FETCHBENCH_SOURCES (a folder, or a release's third-party sources tar) gives
# the locked sources without the archive. When neither it nor the archive has
# a locked version, the build stops and says so, unless FETCHBENCH_UNLOCKED=1
# lets it build the version the archive offers (recorded as built, never
# cached as the locked one).
# FETCHBENCH_<PACKAGE>_PREFIX (OPENSSL, ZLIB, NGHTTP2, LIBIDN2) names a prefix
# of the user's own build of that library to link instead of the cache's: a
# folder with lib/ and include/, installed from the unpacked source as the
# recipe below builds it.
set -euo pipefail
cd "$(dirname "$0")/.."
repository=$PWD
jobs=$(nproc)

usage() { echo "usage: scripts/build-dependencies.sh windows-x86_64|linux-x86_64|linux-aarch64 BUILD_DIR" >&2; exit 2; }
(( $# == 2 )) || usage
target=$1
build_dir=$2

log() { echo "build-dependencies: $*" >&2; }

# --- The targets --------------------------------------------------------------
# What differs between them; everything else in the recipe is written once.

source scripts/lib.sh
source scripts/debian-archive.sh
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
        compilers=("$cc" "$host-gcc-posix")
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
        compilers=("$cc")
        ;;
    linux-aarch64)
        host=aarch64-linux-gnu
        cc=$host-gcc
        packages=("${aarch64_packages[@]}")
        # As for x86-64, with arm64's branch protection (PAC and BTI) in place
        # of x86's control-flow protection.
        target_cflags=(-fPIC -fstack-clash-protection -mbranch-protection=standard)
        openssl_configure=(linux-aarch64 "--cross-compile-prefix=$host-" --prefix=/usr --openssldir=/usr/lib/ssl)
        zlib_environment=("CHOST=$host")
        nghttp2_options=("-DCMAKE_C_COMPILER=$cc" -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=aarch64)
        recipe_inputs=()
        compilers=("$cc")
        ;;
    *) usage ;;
esac
install_missing "${packages[@]}" "${library_packages[@]}"

# Every library, every target: optimised, with stack protector and fortified
# libc calls. No -g: the objects then carry no build paths but __FILE__'s,
# which each build maps away where its sources are named by absolute paths.
library_cflags="-O2 -fstack-protector-strong -D_FORTIFY_SOURCE=2 ${target_cflags[*]}"

libraries=(openssl zlib nghttp2 libidn2)
# Sources that come without their generated build system, as their Debian
# packages build them: by the project's gnulib bootstrap, with the locked
# gnulib source package.
bootstrapped_with_gnulib=(libidn2)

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
    # and which the portable binaries must carry.
    quietly env CC="$cc" CFLAGS="$library_cflags -ffile-prefix-map=$PWD=." ./configure --host=$host \
        --prefix="$prefix" --disable-shared --enable-static --disable-doc --disable-nls \
        --with-included-libunistring --without-libiconv-prefix --disable-valgrind-tests
    if grep -q '^#define HAVE_LIBUNISTRING 1' config.h; then
        echo "libidn2 would link the system's libunistring: remove libunistring-dev" >&2
        return 1
    fi
    [[ $host == "$(gcc -dumpmachine)" ]] || generate_idn2_tables_natively
    quietly make -j"$jobs" -C gl
    quietly make -j"$jobs" -C unistring
    quietly make -j"$jobs" -C lib
    quietly make -C lib install
}

# libidn2's lookup tables (lib/data.c, lib/tr46map_data.c) are written by two
# programs that the build compiles and runs; a cross build cannot run them, so
# they are compiled for this machine instead, as Debian's cross build does.
# They are plain C and read nothing of config.h, which stays empty for them.
generate_idn2_tables_natively() {
    mkdir -p native-tables && : >native-tables/config.h
    gcc -Inative-tables -Ilib lib/gendata.c -o native-tables/gendata
    gcc -Inative-tables -Ilib -DSRCDIR='"lib"' lib/gentr46map.c -o native-tables/gentr46map
    native-tables/gendata <lib/Idna2008.txt >lib/data.c
    native-tables/gentr46map >lib/tr46map_data.c
}

# Generates the build system of a source that comes without one, as Debian's
# build does (its gnulib-dpkg.mk): gnulib's git bundle, from the unpacked
# gnulib source in $1, is cloned into debian/gnulib, and the project's
# bootstrap checks out the gnulib revision it names there and runs gnulib-tool
# and autoreconf. Translations are not fetched (--skip-po): none are built.
bootstrap_with_gnulib() {
    local gnulib_source=$1
    quietly git clone -q "$gnulib_source/gnulib.bundle" debian/gnulib
    quietly ./bootstrap --gnulib-srcdir=debian/gnulib --pull --skip-po
    quietly ./bootstrap --gnulib-srcdir=debian/gnulib --gen --skip-po
}

# The notices a binary distribution must carry: Debian's copyright file of the
# source package and the upstream licence files, kept with the library.
keep_licence_notices() {
    local notices=$prefix/share/licenses/$1
    mkdir -p "$notices"
    cp debian/copyright "$notices/debian-copyright"
    # The gnulib code that the bootstrap generated into the source.
    [[ ! -d ../gnulib ]] || cp ../gnulib/debian/copyright "$notices/gnulib-debian-copyright"
    find . -maxdepth 1 -type f \( -name 'LICENSE*' -o -name 'COPYING*' \) -exec cp {} "$notices/" \;
}

# Builds the unpacked source in ./source as the recipe says, with the date of
# its own Debian changelog for whatever the build embeds.
build_source() {
    local package=$1
    cd source
    SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -STimestamp)
    export SOURCE_DATE_EPOCH
    if [[ ! -e configure && -e bootstrap.conf ]]; then
        [[ " ${bootstrapped_with_gnulib[*]} " == *" $package "* ]] ||
            { echo "$package's source has no configure: add it to bootstrapped_with_gnulib" >&2; return 1; }
        bootstrap_with_gnulib ../gnulib
    fi
    "build_$package"
    # libtool's and pkg-config's files name the folder the library was
    # installed into, a temporary one: nothing reads them, and they would make
    # the cache folder's bytes depend on that path.
    rm -rf "$prefix"/lib/*.la "$prefix/lib/pkgconfig"
    keep_licence_notices "$package"
}

# --- Sources ------------------------------------------------------------------

# Takes package=version's Debian source files (from FETCHBENCH_SOURCES when it
# holds them, else from the archive), checks them against LISTING ("SHA256
# FILE" lines: the lock's, or for a version the lock does not name, the
# archive's), unpacks them into WORK/FOLDER and keeps them in WORK/source-files.
# Returns 1 when the download fails (the lists are then the archive's newest);
# any other fault ends the build.
fetch_source() {
    local entry=$1 listing=$2 work=$3 folder=$4 download=$3/download-${1%%=*}
    if ! take_published_files "$listing" "$download" && ! download_source "$entry" "$download"; then
        log "cannot download the source of ${entry/=/ }"
        return 1
    fi
    check_files "$download" "$listing" || exit 1
    dpkg-source --no-check -x "$download/$(head -n1 <<<"$listing" | cut -d' ' -f3)" "$work/$folder" >/dev/null || exit 1
    mkdir -p "$work/source-files"
    mv "$download"/* "$work/source-files/" && rmdir "$download" || exit 1
}

# The checksums of the source files PACKAGE is built from: its own and, for a
# source bootstrapped with gnulib, gnulib's.
source_listing() {
    echo "${build_listings[$1]}"
    [[ " ${bootstrapped_with_gnulib[*]} " != *" $1 "* ]] || echo "${build_listings[gnulib]}"
}

# Every tool that shapes a library's bytes, each as the Debian package that
# has it: "tool package version" a line. Taken once per run.
toolchain_tools=("${compilers[@]}" "$host-ld" "$host-ar" autoconf automake libtoolize gperf gengetopt perl cmake make)
toolchain_versions=$(
    for tool in "${toolchain_tools[@]}"; do
        path=$(readlink -f "$(command -v "$tool")") || { echo "$tool missing"; continue; }
        owner=$(dpkg-query -S "$path" 2>/dev/null | grep -v '^diversion' | sed -n '1s/:.*//p')
        echo "$tool ${owner:-unpackaged} $(dpkg-query -W -f='${Version}' "${owner%%,*}" 2>/dev/null || "$tool" --version | head -n1)"
    done
)

# The cache folder of PACKAGE for this target: keyed by the version built, the
# checksums of its source files (and gnulib's, where it is bootstrapped) and a
# hash of its recipe (the target's settings, the build functions, the files
# they read, the toolchain's versions), so that a new version of one library
# or an upgraded tool rebuilds only what it shapes, and a version built
# unlocked has a folder of its own.
cache_folder() {
    local package=$1 version=${build_versions[$1]} recipe_hash
    recipe_hash=$( {
        # The checkout's path is no part of the recipe.
        declare -p target host cc library_cflags openssl_configure zlib_environment nghttp2_options |
            sed "s|$repository/|./|g"
        declare -f quietly build_source bootstrap_with_gnulib generate_idn2_tables_natively "build_$package" keep_licence_notices
        source_listing "$package"
        [[ ${#recipe_inputs[@]} == 0 ]] || cat "${recipe_inputs[@]}"
        echo "$toolchain_versions"
    } | sha256sum | cut -c1-16)
    echo "$dependency_cache/$target/$(echo "$package-$version" | tr '=~:+' '-___')-$recipe_hash"
}

# Builds PACKAGE into its cache folder unless it is there, and checks the
# folder against its manifest and the lock. A lock per folder lets builds
# running side by side wait for one another's library instead of building it
# twice. When a source cannot be downloaded, download_failed is true and
# nothing is built.
download_failed=false
build_into_cache() {
    local package=$1 final_prefix=$2 version=${build_versions[$1]} work lock
    download_failed=false
    mkdir -p "$dependency_cache/$target"
    exec {lock}>"$final_prefix.lock"
    if ! flock -n "$lock"; then
        log "waiting for another build of $package $version for $target"
        flock "$lock"
    fi
    if [[ ! -e "$final_prefix/$cache_manifest" ]]; then
        log "building $package $version for $target into $final_prefix"
        work=$(mktemp -d "$dependency_cache/work.XXXXXX")
        # shellcheck disable=SC2064 # the folder of this pass
        trap "rm -rf '$work'" EXIT
        prefix=$work/prefix
        if ! fetch_source "$package=$version" "${build_listings[$package]}" "$work" source ||
            { [[ " ${bootstrapped_with_gnulib[*]} " == *" $package "* ]] &&
                ! fetch_source "gnulib=${build_versions[gnulib]}" "${build_listings[gnulib]}" "$work" gnulib; }; then
            download_failed=true
        else
            if [[ " ${bootstrapped_with_gnulib[*]} " == *" $package "* ]]; then
                mkdir -p "$prefix"
                echo "gnulib ${build_versions[gnulib]}" >"$prefix/bootstrapped-with"
            fi
            (cd "$work" && build_source "$package")
            mv "$work/source-files" "$prefix/"
            source_listing "$package" >"$prefix/source-files.sha256"
            echo "$package $version" >"$prefix/built-version"
            write_cache_manifest "$prefix"
            rm -rf "$final_prefix"
            mv "$prefix" "$final_prefix"
        fi
        rm -rf "$work"
        trap - EXIT
    fi
    exec {lock}>&-
    $download_failed || check_cache_folder "$final_prefix" || exit 1
}

# --- The libraries of this target ---------------------------------------------

mkdir -p "$build_dir"
rm -rf "$build_dir/licenses" && mkdir "$build_dir/licenses"
inventory=$build_dir/dependencies.tsv
: >"$inventory.new"
for package in "${libraries[@]}"; do
    locked=$(lock_entry "$package" | cut -d' ' -f3)
    own_prefix_variable=FETCHBENCH_$(tr '[:lower:]' '[:upper:]' <<<"$package")_PREFIX
    own_prefix=${!own_prefix_variable:-}
    if [[ -n $own_prefix ]]; then
        own_prefix=$(realpath -- "$own_prefix")
        [[ -d $own_prefix/lib && -d $own_prefix/include ]] ||
            { log "$own_prefix_variable=$own_prefix has no lib/ and include/"; exit 1; }
        log "$package: your own build in $own_prefix ($own_prefix_variable)"
        printf '%s\t%s\t%s\t%s\n' "$package" "$locked" "own build" "$own_prefix" >>"$inventory.new"
        continue
    fi
    # A version that the lists name but the archive no longer has fails to
    # download; the lists are new then, and the version is chosen again.
    for attempt in first again; do
        choose_version "$package"
        [[ " ${bootstrapped_with_gnulib[*]} " != *" $package "* || -n ${build_versions[gnulib]:-} ]] || choose_version gnulib
        folder=$(cache_folder "$package")
        build_into_cache "$package" "$folder"
        $download_failed || break
        [[ $attempt == first ]] || exit 1
        log "choosing the version of $package again on the archive's new lists"
        unset "build_versions[$package]" "build_versions[gnulib]"
    done
    log "$package ${build_versions[$package]}: $folder"
    printf '%s\t%s\t%s\t%s\n' "$package" "$locked" "${build_versions[$package]}" "$folder" >>"$inventory.new"
    cp -r "$folder/share/licenses/." "$build_dir/licenses/"
done
mv "$inventory.new" "$inventory"
