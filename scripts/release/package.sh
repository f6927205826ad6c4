#!/usr/bin/env bash
# Builds the release into dist/, the same bytes from every build of a commit
# with the same toolchain packages (a test build goes to dist-test/, below):
# - fetchbench_<version>_amd64.deb: on the system's libraries (CPack, with
#   dependencies from dpkg-shlibdeps, checked with lintian);
# - fetchbench-<version>-linux-x86_64.tar.gz and
#   fetchbench-<version>-linux-aarch64.tar.gz: the portable Linux builds, on
#   the bundled libraries;
# - fetchbench-<version>-windows-x86_64.zip: the Windows build, on the same;
# - fetchbench-<version>-oci.tar: the container image archive, linux/amd64
#   and linux/arm64 on the portable builds (scripts/release/build-oci-image.sh);
# - fetchbench-<version>-third-party-sources.tar: the exact sources of
#   the bundled libraries and the project's source at this commit, and the
#   image's Debian packages (debian-binaries/), all that a rebuild without
#   the archive needs (FETCHBENCH_SOURCES=that tar);
# - <archive>.spdx.json beside each archive, fetchbench-<version>.buildinfo
#   (the commit, the digest of the lock used, each bundled library's version
#   and manifest digest, the image's packages, the toolchain packages'
#   versions, and whether it is a release), and SHA256SUMS of every file.
# Each archive carries LICENSE, THIRD-PARTY-NOTICES and licenses/. Ends with a
# table of the bundled libraries' versions.
# It refuses a working tree that is not the commit (changed or untracked
# files that are not ignored: the notices say which commit the release is)
# unless FETCHBENCH_ALLOW_DIRTY=1, and libraries or image packages other than
# the locked ones unless FETCHBENCH_UNLOCKED=1. A build with either, with a
# lock other than the commit's (FETCHBENCH_DEPENDENCY_LOCK) or with a user's
# own library (FETCHBENCH_<PACKAGE>_PREFIX) is a test build: it is written to
# dist-test/, and its .buildinfo and SBOMs say why it is no release.
# FETCHBENCH_SKIP_WINDOWS=1 leaves the zip out.
# Usage: scripts/release/package.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh
source scripts/debian-archive.sh
install_missing "${package_packages[@]}"

log() { echo "package: $*" >&2; }

# Every time stamp in dist/ is the commit's; names sort and times print the
# same whatever the caller's locale and zone, and the modes of what CPack
# stages (and of the .deb's own members) do not follow the caller's umask.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C
umask 022
commit=$(git rev-parse HEAD)

# Why this build is no release, a line each; none for a release.
test_build_reasons=()
# Untracked files count: the build globs every source in the tree.
changes=$(git status --porcelain --untracked-files=all | cut -c4-)
if [[ -n $changes ]]; then
    if [[ ${FETCHBENCH_ALLOW_DIRTY:-} != 1 ]]; then
        log "the working tree is not commit $commit: $(paste -sd' ' <<<"$changes"); commit or remove them (or set FETCHBENCH_ALLOW_DIRTY=1 for a test build)"
        exit 1
    fi
    log "FETCHBENCH_ALLOW_DIRTY=1: built from a working tree with changes that commit $commit lacks"
    test_build_reasons+=("the working tree differs from commit $commit: $(paste -sd' ' <<<"$changes")")
fi
lock_digest=$(sha256sum <"$lock_file" | cut -d' ' -f1)
if [[ $lock_digest != "$(git show "$commit:packaging/dependencies.lock" | sha256sum | cut -d' ' -f1)" ]]; then
    test_build_reasons+=("the lock $lock_file is not commit $commit's packaging/dependencies.lock")
fi

# The release configuration, whatever build/ was configured for before.
install_missing "${build_packages[@]}"
cmake --preset release --fresh >/dev/null
cmake --build --preset release
version=$(built_version)
stage=build/release
# The files are written here and moved to dist/ or dist-test/ at the end.
out=$PWD/build/release-files
rm -rf dist dist-test "$stage" "$out" && mkdir -p "$stage" "$out"

# --- The binaries on the bundled libraries ------------------------------------

# dependencies.tsv of each build that is shipped: package, locked version,
# built version, prefix.
dependency_lists=()

# Builds with SCRIPT (and its arguments) and checks the cache folders of the
# libraries that the build's dependencies.tsv (the last argument) names against
# their manifests and the lock.
build_on_bundled_libraries() {
    local list=${*: -1} package prefix built
    "${@:1:$#-1}"
    dependency_lists+=("$list")
    while IFS=$'\t' read -r package _ built prefix; do
        [[ $built == "own build" ]] || check_cache_folder "$prefix"
    done <"$list"
}
build_on_bundled_libraries scripts/build-portable.sh x86_64 build-portable/dependencies.tsv
build_on_bundled_libraries scripts/build-portable.sh aarch64 build-portable-aarch64/dependencies.tsv
with_windows=true
[[ "${FETCHBENCH_SKIP_WINDOWS:-}" != 1 ]] || with_windows=false
if $with_windows; then
    build_on_bundled_libraries scripts/build-windows.sh build-windows/dependencies.tsv
fi

# The bundled libraries of the shipped builds, each once: package, locked
# version, built version, prefix (of the first build that has it).
distinct_libraries() {
    sort -t$'\t' -k1,1 -u "${dependency_lists[@]}"
}

# A release carries the locked libraries, each in one version for every build.
unlocked=()
while IFS=$'\t' read -r package locked built prefix; do
    versions=$(cut -f1,3 "${dependency_lists[@]}" | awk -F'\t' -v package="$package" '$1 == package { print $2 }' | sort -u)
    if [[ $(wc -l <<<"$versions") != 1 ]]; then
        log "the builds link different versions of $package ($(paste -sd, <<<"$versions")): build them from one lock"
        exit 1
    fi
    if [[ $built == "own build" ]]; then
        test_build_reasons+=("$package is the user's own build in $prefix")
    elif [[ $built != "$locked" ]]; then
        unlocked+=("$package $built (the lock names $locked)")
    fi
    # The gnulib a library's build system was generated with.
    if [[ $built != "own build" && -f $prefix/bootstrapped-with ]]; then
        read -r _ bootstrapped <"$prefix/bootstrapped-with"
        locked=$(lock_entry gnulib | cut -d' ' -f3)
        [[ $bootstrapped == "$locked" ]] || unlocked+=("gnulib $bootstrapped (the lock names $locked)")
    fi
done < <(distinct_libraries)
if (( ${#unlocked[@]} > 0 )) && [[ ${FETCHBENCH_UNLOCKED:-} != 1 ]]; then
    log "no release from libraries that the lock does not name: ${unlocked[*]}"
    exit 1
fi
for entry in "${unlocked[@]}"; do
    test_build_reasons+=("unlocked: $entry")
done

# The SBOMs of a test build say why it is no release.
build_note() {
    (( ${#test_build_reasons[@]} == 0 )) ||
        printf '%s\n' "A test build, no release:" "${test_build_reasons[@]}" | paste -sd' '
}

# --- Archives ---------------------------------------------------------------

# Members in name order, owned by root, with the commit's time and modes that
# do not depend on the umask.
normalise_tree() {
    chmod -R u=rwX,go=rX "$1"
    find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

# Archives $stage/NAME as FILE (.tar, .tar.gz or .zip) among the files made.
archive() {
    local name=$1 file=$2
    normalise_tree "$stage/$name"
    case $file in
        *.zip)
            # -X: no owners or extra time fields; DOS times are read in TZ=UTC.
            (cd "$stage" && find "$name" | sort | zip -X -D -q -9 "$out/$file" -@) ;;
        *.tar | *.tar.gz)
            tar --sort=name --format=gnu --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" \
                -C "$stage" -cf - "$name" |
                if [[ $file == *.gz ]]; then gzip -9n; else cat; fi >"$out/$file" ;;
    esac
    log "$file"
}

# LICENSE and what the licences of the linked code ask for (THIRD-PARTY-NOTICES,
# licenses/) into $stage/NAME; the other arguments name that code as
# scripts/release/notices.mjs takes them.
add_licences() {
    local name=$1
    shift
    cp LICENSE "$stage/$name/"
    node scripts/release/notices.mjs "$stage/$name" "$version" "$commit" "$@"
}

# FILE.spdx.json; the other arguments as scripts/release/sbom.mjs takes them.
write_sbom() {
    local file=$1 note
    shift
    note=$(build_note)
    node scripts/release/sbom.mjs "$out/$file" "$version" "$@" ${note:+--build-note "$note"} >"$out/$file.spdx.json"
}

# --- The .deb, on the system's libraries ------------------------------------

# CPack takes its time stamps from SOURCE_DATE_EPOCH.
(cd build && cpack -G DEB >/dev/null)
deb=fetchbench_${version}_amd64.deb
mv "build/$deb" "$out/"
# Errors fail the build; warnings are shown.
lintian --fail-on error "$out/$deb"
log "$deb"

# --- The portable Linux build and the Windows build, on the bundled libraries --

# The portable tarball of ARCH (x86_64, aarch64) from BUILD_DIR, with the GCC
# runtime RUNTIME linked in: fetchbench-VERSION-linux-ARCH.tar.gz.
portable_tarball() {
    local arch=$1 build_dir=$2 runtime=$3 name=fetchbench-$version-linux-$1 components
    mkdir -p "$stage/$name/bin" "$stage/$name/share/man/man1"
    cp "$build_dir/fetchbench" "$stage/$name/bin/"
    cp build/fetchbench.1 "$stage/$name/share/man/man1/"
    cp README.md "$stage/$name/"
    components=(--libraries "$build_dir/dependencies.tsv" --runtime "$runtime")
    add_licences "$name" "${components[@]}"
    archive "$name" "$name.tar.gz"
    packaged_binaries+=("$build_dir/fetchbench")
}
# Each portable build: "ARCH BUILD_DIR RUNTIME".
portable_builds=("x86_64 build-portable gcc-12" "aarch64 build-portable-aarch64 gcc-12-aarch64")
packaged_binaries=(build/fetchbench)
for build in "${portable_builds[@]}"; do
    read -r arch build_dir runtime <<<"$build"
    portable_tarball "$arch" "$build_dir" "$runtime"
done

if $with_windows; then
    name=fetchbench-$version-windows-x86_64
    mkdir -p "$stage/$name"
    cp build-windows/fetchbench.exe "$stage/$name/"
    sed 's/$/\r/' README.md >"$stage/$name/README.txt"
    windows_components=(--libraries build-windows/dependencies.tsv --runtime mingw-w64 --runtime gcc-mingw-w64)
    add_licences "$name" "${windows_components[@]}"
    archive "$name" "$name.zip"
    packaged_binaries+=(build-windows/fetchbench.exe)
fi

# Every binary that goes out (the archives hold these files).
scripts/check-hardening.sh "${packaged_binaries[@]}"

# --- The container image ----------------------------------------------------

# Both portable builds as they are in their tarballs, with the Debian packages
# whose files the images take.
name=fetchbench-$version-oci.tar
scripts/release/build-oci-image.sh "$out/$name" "$version" "$stage/oci-packages" \
    amd64="$stage/fetchbench-$version-linux-x86_64" arm64="$stage/fetchbench-$version-linux-aarch64"
# Each .deb once: "package version architecture file".
image_packages=$(sort -u "$stage/oci-packages")
while read -r package built arch _; do
    locked=$(lock_entry binary "$package" "$arch" | cut -d' ' -f3)
    [[ $built == "$locked" ]] || test_build_reasons+=("unlocked: the image's $package $built ($arch) (the lock names $locked)")
done <<<"$image_packages"
# Every SBOM says whether this is a release, which the image's packages decide
# too: they are written now that every reason is known.
write_sbom "$deb" --depends "$(dpkg-deb -f "$out/$deb" Depends)"
for build in "${portable_builds[@]}"; do
    read -r arch build_dir runtime <<<"$build"
    write_sbom "fetchbench-$version-linux-$arch.tar.gz" --libraries "$build_dir/dependencies.tsv" --runtime "$runtime"
done
if $with_windows; then
    write_sbom "fetchbench-$version-windows-x86_64.zip" "${windows_components[@]}"
fi
write_sbom "$name" --libraries <(distinct_libraries) --runtime gcc-12 --runtime gcc-12-aarch64 \
    --debian-packages "$stage/oci-packages"
log "$name"

# --- The corresponding source -----------------------------------------------

# The project's source at this commit, with the recipe, each bundled
# library's exact Debian source files (.dsc and the tarballs it names), and the
# .debs the image was made of: with this tar as FETCHBENCH_SOURCES, the
# release builds again without the archive.
name=fetchbench-$version-third-party-sources
mkdir -p "$stage/$name"
git archive --format=tar --prefix="fetchbench-$version/" "$commit" | gzip -9n >"$stage/$name/fetchbench-$version-source.tar.gz"
cp LICENSE "$stage/$name/"
cp "$stage/fetchbench-$version-linux-x86_64/THIRD-PARTY-NOTICES" "$stage/$name/"
while IFS=$'\t' read -r package _ built prefix; do
    # A user's own build (a test build) has no Debian source files to ship.
    [[ $built != "own build" ]] || continue
    mkdir -p "$stage/$name/$package"
    cp "$prefix/source-files/"* "$stage/$name/$package/"
done < <(distinct_libraries)
mkdir -p "$stage/$name/debian-binaries"
cut -d' ' -f4 <<<"$image_packages" | xargs -d '\n' cp -t "$stage/$name/debian-binaries/" --
archive "$name" "$name.tar"
write_sbom "$name.tar" --libraries <(distinct_libraries)

# --- The build environment --------------------------------------------------

# What another build of this commit needs to give the same bytes, in the
# manner of Debian's .buildinfo: the commit, the lock, what was built from it
# and the versions of the toolchain packages that made it; and whether it is a
# release, or else why not.
toolchain_packages=(gcc-12 g++-12 cpp-12 binutils libc6-dev libstdc++-12-dev cmake ninja-build make dpkg dpkg-dev perl
    autoconf automake libtool autopoint gperf gengetopt git gzip tar zip
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
    gcc-12-aarch64-linux-gnu g++-12-aarch64-linux-gnu binutils-aarch64-linux-gnu libc6-dev-arm64-cross
    libstdc++-12-dev-arm64-cross)
buildinfo=fetchbench-$version.buildinfo
{
    echo "Format: fetchbench-buildinfo 1"
    echo "Source: fetchbench"
    echo "Version: $version"
    echo "Commit: $commit"
    echo "Source-Date-Epoch: $SOURCE_DATE_EPOCH"
    echo "Dependencies-Lock-Sha256: $lock_digest"
    if (( ${#test_build_reasons[@]} == 0 )); then
        echo "Build-Kind: release"
    else
        echo "Build-Kind: test build, no release"
        echo "Not-A-Release-Because:"
        printf ' %s\n' "${test_build_reasons[@]}"
    fi
    # Each library of each build: version, and the digest of its cache
    # folder's manifest (the user's own build has none).
    echo "Bundled-Libraries:"
    for list in "${dependency_lists[@]}"; do
        while IFS=$'\t' read -r package _ built prefix; do
            manifest=none
            [[ $built == "own build" ]] || manifest=$(sha256sum <"$prefix/$cache_manifest" | cut -d' ' -f1)
            echo " $package $built (${list%/*}) $cache_manifest=$manifest"
        done <"$list"
    done
    echo "Image-Packages:"
    cut -d' ' -f1-3 <<<"$image_packages" | sed 's/^/ /'
    echo "Build-Architecture: $(dpkg --print-architecture)"
    echo "Build-Release: $(. /etc/os-release && echo "$PRETTY_NAME") ($(cat /etc/debian_version))"
    echo "Installed-Build-Depends:"
    for package in "${toolchain_packages[@]}"; do
        if package_installed "$package"; then
            echo " $package (= $(dpkg-query -W -f='${Version}' "$package")),"
        fi
    done | sed '$ s/,$//'
} >"$out/$buildinfo"
log "$buildinfo"

(cd "$out" && sha256sum -- * >SHA256SUMS)
# A release goes to dist/; a test build to dist-test/, so that it is never
# taken for one.
dist=dist
(( ${#test_build_reasons[@]} == 0 )) || dist="dist-test"
mv "$out" "$dist"
log "$dist/: $(find "$dist" -maxdepth 1 -type f -printf '%f\n' | sort | paste -sd' ')"

# --- The bundled libraries' versions ----------------------------------------

echo
printf '%-10s %-34s %-34s %s\n' library locked built "built for"
distinct_libraries | while IFS=$'\t' read -r package locked built _; do
    builds=$(grep -l "^$package	" "${dependency_lists[@]}" | cut -d/ -f1 | sed 's/^build-//' | paste -sd, -)
    printf '%-10s %-34s %-34s %s\n' "$package" "$locked" "$built" "$builds"
done
if (( ${#test_build_reasons[@]} > 0 )); then
    echo "A test build in $dist/, no release:"
    printf '  %s\n' "${test_build_reasons[@]}"
fi
