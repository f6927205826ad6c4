#!/usr/bin/env bash
# Builds the release of one commit twice and fails unless every file in the
# two dist/ folders (dist-test/ for a test build) is the same bytes. Each build
# runs scripts/release/package.sh in a fresh clone of its own, the two at paths
# of different lengths, one after the other (so at different times), the
# second with another umask and time zone and a library cache of its own,
# empty for the targets that FETCHBENCH_REPRODUCE_TARGETS names (default
# "all"; the others link the first build's libraries), so that a cache path
# or a build time that leaks into a library shows. The second build takes
# every locked file from the first build's third-party sources tar
# (FETCHBENCH_SOURCES) in a network namespace with only loopback: it shows
# that a release rebuilds from what it publishes, without the archive. (A
# build with libraries the lock does not name has no such files; its second
# build asks the archive.) diffoscope names each difference; its reports are
# left in build-reproducible/.
# FETCHBENCH_SKIP_WINDOWS=1 leaves the Windows zip out, as in package.sh.
# Usage: scripts/release/check-reproducible.sh [COMMIT]   (default: HEAD)
set -euo pipefail
cd "$(dirname "$0")/../.."
repository=$PWD
source scripts/lib.sh
source scripts/debian-archive.sh

log() { echo "check-reproducible: $*" >&2; }

commit=$(git rev-parse --verify "${1:-HEAD}^{commit}")
[[ -n ${1:-} ]] || git diff --quiet HEAD -- || log "warning: changes that are not committed are not in the builds of $commit"
work=$(mktemp -d "${TMPDIR:-/tmp}/fetchbench-reproducible.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Clones the commit into FOLDER and builds its release there, with UMASK, the
# time zone ZONE and the library cache CACHE.
build_release() {
    local folder=$1 umask=$2 zone=$3 cache=$4 started offline=()
    shift 4
    # The rest: variables for the build, and "offline" for one without a network.
    if [[ ${1:-} == offline ]]; then
        offline=(unshare -n)
        shift
    fi
    mkdir -p "$folder"
    git -C "$folder" init -q
    git -C "$folder" fetch -q "$repository" "$commit"
    git -C "$folder" checkout -q --detach FETCH_HEAD
    started=$(date +%s)
    log "building $commit in $folder (umask $umask, TZ=$zone, libraries in $cache)"
    (cd "$folder" && umask "$umask" && unset SOURCE_DATE_EPOCH &&
        "${offline[@]}" env TZ="$zone" FETCHBENCH_DEPENDENCY_CACHE="$cache" "$@" scripts/release/package.sh) >"$folder.log" 2>&1 ||
        { tail -n 40 "$folder.log" >&2; log "the build in $folder failed"; return 1; }
    log "built in $(( $(date +%s) - started )) s"
}

first=$work/a
second=$work/second-build/with-a-longer-path
build_release "$first" 022 UTC "$dependency_cache"
dist=dist
[[ -d $first/dist ]] || dist="dist-test"

# The second build's cache: empty for the targets rebuilt from nothing, the
# first build's libraries for the others.
second_cache=$work/second-cache
mkdir -p "$second_cache"
rebuilt=${FETCHBENCH_REPRODUCE_TARGETS:-all}
for target in linux-x86_64 linux-aarch64 windows-x86_64; do
    [[ $rebuilt == all || " $rebuilt " == *" $target "* ]] || ln -s "$dependency_cache/$target" "$second_cache/$target"
done
log "the second build makes the libraries of ${rebuilt} anew"
published=$(find "$first/$dist" -maxdepth 1 -name '*-third-party-sources.tar')
if grep -q '^ unlocked: ' "$first/$dist"/*.buildinfo; then
    log "the first build has what the lock does not name: the second build asks the archive for it"
    build_release "$second" 002 Pacific/Auckland "$second_cache" FETCHBENCH_SOURCES="$published"
else
    log "the second build takes the locked files from $(basename "$published"), without a network"
    build_release "$second" 002 Pacific/Auckland "$second_cache" offline FETCHBENCH_SOURCES="$published"
fi

rm -rf build-reproducible
differences=0
while read -r file; do
    if [[ ! -f $first/$dist/$file || ! -f $second/$dist/$file ]]; then
        log "$file is in one $dist/ only"
        differences=$((differences + 1))
    elif ! cmp -s "$first/$dist/$file" "$second/$dist/$file"; then
        differences=$((differences + 1))
        install_missing "${reproducible_packages[@]}"
        mkdir -p build-reproducible
        diffoscope --text "build-reproducible/$file.txt" "$first/$dist/$file" "$second/$dist/$file" >/dev/null || true
        log "$file differs: build-reproducible/$file.txt says how"
        head -n 40 "build-reproducible/$file.txt" >&2
    fi
done < <(find "$first/$dist" "$second/$dist" -maxdepth 1 -type f -printf '%f\n' 2>/dev/null | sort -u)

if ((differences > 0)); then
    log "$differences file(s) of $dist/ differ between two builds of $commit"
    exit 1
fi
log "two builds of $commit gave the same bytes: $(find "$first/$dist" -maxdepth 1 -type f -printf '%f\n' | sort | paste -sd' ')"
