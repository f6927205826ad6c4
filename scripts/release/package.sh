#!/usr/bin/env bash
# Builds the release into dist/, the same bytes from every build of a commit
# with the same toolchain packages:
# - fetchbench_<version>_amd64.deb: on the system's libraries (CPack, with
#   dependencies from dpkg-shlibdeps, checked with lintian);
# - fetchbench-<version>-linux-x86_64.tar.gz and
#   fetchbench-<version>-linux-aarch64.tar.gz: the portable Linux builds, on
#   the bundled libraries;
# - fetchbench-<version>-windows-x86_64.zip: the Windows build, on the same;
# - fetchbench-<version>-oci.tar: the container image archive, linux/amd64
#   and linux/arm64 on the portable builds (scripts/release/build-oci-image.sh);
# - fetchbench-<version>-third-party-sources.tar: the exact sources of the
#   bundled libraries and the project's source at this commit;
# - <archive>.spdx.json beside each archive, fetchbench-<version>.buildinfo
#   (the commit, the lock's digest, the toolchain packages' versions), and
#   SHA256SUMS of every file.
# Each archive carries LICENSE, THIRD-PARTY-NOTICES and licenses/. Ends with a
# table of the bundled libraries' versions.
# It refuses a working tree with changes to tracked files (the notices say
# which commit the release is) unless FETCHBENCH_ALLOW_DIRTY=1, and libraries
# other than the locked ones unless FETCHBENCH_UNLOCKED=1.
# FETCHBENCH_SKIP_WINDOWS=1 leaves the zip out.
# Usage: scripts/release/package.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh
install_missing "${package_packages[@]}"

log() { echo "package: $*" >&2; }

# Every time stamp in dist/ is the commit's; names sort and times print the
# same whatever the caller's locale and zone, and the modes of what CPack
# stages (and of the .deb's own members) do not follow the caller's umask.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C
umask 022
commit=$(git rev-parse HEAD)
if ! git diff --quiet HEAD --; then
    if [[ ${FETCHBENCH_ALLOW_DIRTY:-} != 1 ]]; then
        log "the working tree has changes to tracked files that are not in commit $commit; commit them (or set FETCHBENCH_ALLOW_DIRTY=1 for a build that is no release)"
        exit 1
    fi
    log "FETCHBENCH_ALLOW_DIRTY=1: built from a working tree with changes that commit $commit lacks"
fi

with_windows=true
[[ "${FETCHBENCH_SKIP_WINDOWS:-}" != 1 ]] || with_windows=false

# The release configuration, whatever build/ was configured for before.
install_missing "${build_packages[@]}"
cmake --preset release --fresh >/dev/null
cmake --build --preset release
version=$(built_version)
stage=build/release
rm -rf dist "$stage" && mkdir -p dist "$stage"

# --- Archives ---------------------------------------------------------------

# Members in name order, owned by root, with the commit's time and modes that
# do not depend on the umask.
normalise_tree() {
    chmod -R u=rwX,go=rX "$1"
    find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

# Archives $stage/NAME as dist/FILE (.tar, .tar.gz or .zip).
archive() {
    local name=$1 file=$2
    normalise_tree "$stage/$name"
    case $file in
        *.zip)
            # -X: no owners or extra time fields; DOS times are read in TZ=UTC.
            (cd "$stage" && find "$name" | sort | zip -X -D -q -9 "../../dist/$file" -@) ;;
        *.tar | *.tar.gz)
            tar --sort=name --format=gnu --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" \
                -C "$stage" -cf - "$name" |
                if [[ $file == *.gz ]]; then gzip -9n; else cat; fi >"dist/$file" ;;
    esac
    log "dist/$file"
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

# dist/FILE.spdx.json; the other arguments as scripts/release/sbom.mjs takes them.
write_sbom() {
    local file=$1
    shift
    node scripts/release/sbom.mjs "dist/$file" "$version" "$@" >"dist/$file.spdx.json"
}

# --- The .deb, on the system's libraries ------------------------------------

# CPack takes its time stamps from SOURCE_DATE_EPOCH.
(cd build && cpack -G DEB >/dev/null)
deb=fetchbench_${version}_amd64.deb
mv "build/$deb" dist/
# Errors fail the build; warnings are shown.
lintian --fail-on error "dist/$deb"
write_sbom "$deb" --depends "$(dpkg-deb -f "dist/$deb" Depends)"
log "dist/$deb"

# --- The portable Linux build and the Windows build, on the bundled libraries --

# dependencies.tsv of each build that is shipped: package, locked version,
# built version, prefix.
dependency_lists=()

# The portable tarball of ARCH (x86_64, aarch64) from BUILD_DIR, with the GCC
# runtime RUNTIME linked in: dist/fetchbench-VERSION-linux-ARCH.tar.gz.
portable_tarball() {
    local arch=$1 build_dir=$2 runtime=$3 name=fetchbench-$version-linux-$1 components
    scripts/build-portable.sh "$arch"
    dependency_lists+=("$build_dir/dependencies.tsv")
    mkdir -p "$stage/$name/bin" "$stage/$name/share/man/man1"
    cp "$build_dir/fetchbench" "$stage/$name/bin/"
    cp build/fetchbench.1 "$stage/$name/share/man/man1/"
    cp README.md "$stage/$name/"
    components=(--libraries "$build_dir/dependencies.tsv" --runtime "$runtime")
    add_licences "$name" "${components[@]}"
    archive "$name" "$name.tar.gz"
    write_sbom "$name.tar.gz" "${components[@]}"
    packaged_binaries+=("$build_dir/fetchbench")
}
packaged_binaries=(build/fetchbench)
portable_tarball x86_64 build-portable gcc-12
portable_tarball aarch64 build-portable-aarch64 gcc-12-aarch64

if $with_windows; then
    scripts/build-windows.sh
    dependency_lists+=(build-windows/dependencies.tsv)
    name=fetchbench-$version-windows-x86_64
    mkdir -p "$stage/$name"
    cp build-windows/fetchbench.exe "$stage/$name/"
    sed 's/$/\r/' README.md >"$stage/$name/README.txt"
    windows_components=(--libraries build-windows/dependencies.tsv --runtime mingw-w64 --runtime gcc-mingw-w64)
    add_licences "$name" "${windows_components[@]}"
    archive "$name" "$name.zip"
    write_sbom "$name.zip" "${windows_components[@]}"
    packaged_binaries+=(build-windows/fetchbench.exe)
fi

# Every binary that goes out (the archives hold these files).
scripts/check-hardening.sh "${packaged_binaries[@]}"

# --- The bundled libraries --------------------------------------------------

# The bundled libraries of the shipped builds, each once: package, locked
# version, built version, prefix (of the first build that has it).
distinct_libraries() {
    sort -t$'\t' -k1,1 -u "${dependency_lists[@]}"
}

# A release carries the locked libraries, each in one version for every build.
unlocked=()
while IFS=$'\t' read -r package locked built _; do
    versions=$(cut -f1,3 "${dependency_lists[@]}" | awk -F'\t' -v package="$package" '$1 == package { print $2 }' | sort -u)
    if [[ $(wc -l <<<"$versions") != 1 ]]; then
        log "the builds link different versions of $package ($(paste -sd, <<<"$versions")): build them from one lock"
        exit 1
    fi
    [[ $built == "$locked" ]] || unlocked+=("$package $built (the lock names $locked)")
done < <(distinct_libraries)
if (( ${#unlocked[@]} > 0 )) && [[ ${FETCHBENCH_UNLOCKED:-} != 1 ]]; then
    log "no release from libraries that the lock does not name: ${unlocked[*]}"
    exit 1
fi

# --- The container image ----------------------------------------------------

# Both portable builds as they are in their tarballs, with the Debian packages
# whose files the images take.
name=fetchbench-$version-oci.tar
scripts/release/build-oci-image.sh "dist/$name" "$version" "$stage/oci-packages" \
    amd64="$stage/fetchbench-$version-linux-x86_64" arm64="$stage/fetchbench-$version-linux-aarch64"
write_sbom "$name" --libraries <(distinct_libraries) --runtime gcc-12 --runtime gcc-12-aarch64 \
    --debian-packages "$stage/oci-packages"
log "dist/$name"

# --- The corresponding source -----------------------------------------------

# The project's source at this commit, with the recipe, and each bundled
# library's exact Debian source files (.dsc and the tarballs it names).
name=fetchbench-$version-third-party-sources
mkdir -p "$stage/$name"
git archive --format=tar --prefix="fetchbench-$version/" "$commit" | gzip -9n >"$stage/$name/fetchbench-$version-source.tar.gz"
cp LICENSE "$stage/$name/"
cp "$stage/fetchbench-$version-linux-x86_64/THIRD-PARTY-NOTICES" "$stage/$name/"
while IFS=$'\t' read -r package _ _ prefix; do
    mkdir -p "$stage/$name/$package"
    cp "$prefix/source-files/"* "$stage/$name/$package/"
done < <(distinct_libraries)
archive "$name" "$name.tar"
write_sbom "$name.tar" --libraries <(distinct_libraries)

# --- The build environment --------------------------------------------------

# What another build of this commit needs to give the same bytes, in the
# manner of Debian's .buildinfo: the commit, the lock and the versions of the
# toolchain packages that made dist/.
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
    echo "Dependencies-Lock-Sha256: $(git show "$commit:packaging/dependencies.lock" | sha256sum | cut -d' ' -f1)"
    echo "Build-Architecture: $(dpkg --print-architecture)"
    echo "Build-Release: $(. /etc/os-release && echo "$PRETTY_NAME") ($(cat /etc/debian_version))"
    echo "Installed-Build-Depends:"
    for package in "${toolchain_packages[@]}"; do
        if package_installed "$package"; then
            echo " $package (= $(dpkg-query -W -f='${Version}' "$package")),"
        fi
    done | sed '$ s/,$//'
} >"dist/$buildinfo"
log "dist/$buildinfo"

(cd dist && sha256sum -- * >SHA256SUMS)
log "dist/SHA256SUMS"

# --- The bundled libraries' versions ----------------------------------------

echo
printf '%-10s %-34s %-34s %s\n' library locked built "built for"
distinct_libraries | while IFS=$'\t' read -r package locked built _; do
    builds=$(grep -l "^$package	" "${dependency_lists[@]}" | cut -d/ -f1 | sed 's/^build-//' | paste -sd, -)
    printf '%-10s %-34s %-34s %s\n' "$package" "$locked" "$built" "$builds"
done
for entry in "${unlocked[@]}"; do
    echo "FETCHBENCH_UNLOCKED=1: $entry; the lock is stale (scripts/update-dependencies.sh)."
done
