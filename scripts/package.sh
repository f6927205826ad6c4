#!/usr/bin/env bash
# Builds the release into dist/, the same bytes from every build of a commit:
# - fetchbench_<version>_amd64.deb: on the system's libraries (CPack, with
#   dependencies from dpkg-shlibdeps, checked with lintian);
# - fetchbench-<version>-linux-x86_64.tar.gz: the portable Linux build, on the
#   bundled libraries;
# - fetchbench-<version>-windows-x86_64.zip: the Windows build, on the same;
# - fetchbench-<version>-third-party-sources.tar: the exact sources of the
#   bundled libraries and the project's source at this commit;
# - <archive>.spdx.json beside each archive, and SHA256SUMS of every file.
# Each archive carries LICENSE, THIRD-PARTY-NOTICES and licenses/. Ends with a
# table of the bundled libraries' versions.
# FETCHBENCH_SKIP_WINDOWS=1 leaves the zip out.
# Usage: scripts/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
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
git diff --quiet HEAD -- || log "warning: the working tree has changes that are not committed; the source archive holds commit $commit"

with_windows=true
[[ "${FETCHBENCH_SKIP_WINDOWS:-}" != 1 ]] || with_windows=false

[[ -f build/CMakeCache.txt ]] || scripts/setup.sh
cmake --build --preset release
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' build/CPackConfig.cmake)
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
# scripts/notices.mjs takes them.
add_licences() {
    local name=$1
    shift
    cp LICENSE "$stage/$name/"
    node scripts/notices.mjs "$stage/$name" "$version" "$commit" "$@"
}

# dist/FILE.spdx.json; the other arguments as scripts/sbom.mjs takes them.
write_sbom() {
    local file=$1
    shift
    node scripts/sbom.mjs "dist/$file" "$version" "$@" >"dist/$file.spdx.json"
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

# dependencies.tsv of each build that is shipped: package, version chosen,
# version built, cache folder.
dependency_lists=()

scripts/build-portable.sh
dependency_lists+=(build-portable/dependencies.tsv)
name=fetchbench-$version-linux-x86_64
mkdir -p "$stage/$name/bin" "$stage/$name/share/man/man1"
cp build-portable/fetchbench "$stage/$name/bin/"
cp doc/fetchbench.1 "$stage/$name/share/man/man1/"
cp README.md "$stage/$name/"
portable_components=(--libraries build-portable/dependencies.tsv --runtime gcc-12)
add_licences "$name" "${portable_components[@]}"
archive "$name" "$name.tar.gz"
write_sbom "$name.tar.gz" "${portable_components[@]}"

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
fi

# The bundled libraries of the shipped builds, each version once (the builds
# keep them in cache folders of their own).
distinct_libraries() {
    sort -t$'\t' -k1,3 -u "${dependency_lists[@]}"
}

# --- The corresponding source -----------------------------------------------

# The project's source at this commit, with the recipe, and each bundled
# library's exact Debian source files (.dsc and the tarballs it names).
name=fetchbench-$version-third-party-sources
mkdir -p "$stage/$name"
git archive --format=tar --prefix="fetchbench-$version/" "$commit" | gzip -9n >"$stage/$name/fetchbench-$version-source.tar.gz"
cp LICENSE "$stage/$name/"
cp "$stage/fetchbench-$version-linux-x86_64/THIRD-PARTY-NOTICES" "$stage/$name/"
while IFS=$'\t' read -r package _ _ cache_folder; do
    mkdir -p "$stage/$name/$package"
    cp "$cache_folder/source-files/"* "$stage/$name/$package/"
done < <(distinct_libraries)
archive "$name" "$name.tar"
write_sbom "$name.tar" --libraries <(distinct_libraries)

(cd dist && sha256sum -- * >SHA256SUMS)
log "dist/SHA256SUMS"

# --- The bundled libraries' versions ----------------------------------------

# The archive's newest version is chosen; when it has lost that version's
# files, an older one is built, which the notices say too.
echo
printf '%-10s %-34s %-34s %s\n' library chosen built "built for"
distinct_libraries | while IFS=$'\t' read -r package chosen built _; do
    builds=$(grep -l "^$package	$chosen	$built	" "${dependency_lists[@]}" | cut -d/ -f1 | sed 's/^build-//' | paste -sd, -)
    printf '%-10s %-34s %-34s %s\n' "$package" "$chosen" "$built" "$builds"
done
distinct_libraries | while IFS=$'\t' read -r package chosen built _; do
    [[ $chosen == "$built" ]] ||
        echo "$package: the archive offers $chosen but has lost its files; $built was built instead."
done
