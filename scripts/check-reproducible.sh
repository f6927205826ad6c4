#!/usr/bin/env bash
# Builds the release of one commit twice and fails unless every file in the
# two dist/ folders is the same bytes. Each build runs scripts/package.sh in a
# fresh clone of its own, the two at paths of different lengths, one after the
# other (so at different times), the second with another umask and time zone.
# The libraries' cache is shared: it is keyed by target, version and recipe,
# so both builds link the same library files, and the libraries' own
# reproducibility rests on their recipe (build paths mapped away, times from
# SOURCE_DATE_EPOCH). diffoscope names each difference; its reports are left in
# build-reproducible/.
# FETCHBENCH_SKIP_WINDOWS=1 leaves the Windows zip out, as in package.sh.
# Usage: scripts/check-reproducible.sh [COMMIT]   (default: HEAD)
set -euo pipefail
cd "$(dirname "$0")/.."
repository=$PWD
source scripts/lib.sh

log() { echo "check-reproducible: $*" >&2; }

commit=$(git rev-parse --verify "${1:-HEAD}^{commit}")
[[ -n ${1:-} ]] || git diff --quiet HEAD -- || log "warning: changes that are not committed are not in the builds of $commit"
work=$(mktemp -d "${TMPDIR:-/tmp}/fetchbench-reproducible.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Clones the commit into FOLDER and builds its release there, with UMASK and
# the time zone ZONE.
build_release() {
    local folder=$1 umask=$2 zone=$3 started
    mkdir -p "$folder"
    git -C "$folder" init -q
    git -C "$folder" fetch -q "$repository" "$commit"
    git -C "$folder" checkout -q --detach FETCH_HEAD
    started=$(date +%s)
    log "building $commit in $folder (umask $umask, TZ=$zone)"
    (cd "$folder" && umask "$umask" && unset SOURCE_DATE_EPOCH && TZ=$zone scripts/package.sh) >"$folder.log" 2>&1 ||
        { tail -n 40 "$folder.log" >&2; log "the build in $folder failed"; return 1; }
    log "built in $(( $(date +%s) - started )) s"
}

first=$work/a
second=$work/second-build/with-a-longer-path
build_release "$first" 022 UTC
build_release "$second" 002 Pacific/Auckland

rm -rf build-reproducible
differences=0
while read -r file; do
    if [[ ! -f $first/dist/$file || ! -f $second/dist/$file ]]; then
        log "$file is in one dist/ only"
        differences=$((differences + 1))
    elif ! cmp -s "$first/dist/$file" "$second/dist/$file"; then
        differences=$((differences + 1))
        install_missing "${reproducible_packages[@]}"
        mkdir -p build-reproducible
        diffoscope --text "build-reproducible/$file.txt" "$first/dist/$file" "$second/dist/$file" >/dev/null || true
        log "$file differs: build-reproducible/$file.txt says how"
        head -n 40 "build-reproducible/$file.txt" >&2
    fi
done < <(find "$first/dist" "$second/dist" -maxdepth 1 -type f -printf '%f\n' | sort -u)

if ((differences > 0)); then
    log "$differences file(s) of dist/ differ between two builds of $commit"
    exit 1
fi
log "two builds of $commit gave the same bytes: $(find "$first/dist" -maxdepth 1 -type f -printf '%f\n' | sort | paste -sd' ')"
