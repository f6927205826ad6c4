#!/usr/bin/env bash
# Locks what Debian's archive offers today: writes packaging/dependencies.lock
# anew with the newest version of each source package the bundled libraries
# are built from (and gnulib, which bootstraps libidn2's build) and of each
# binary package the container image takes its files from, each with the
# suite it comes from and the SHA-256 of every file; then builds every target
# on the new lock and runs the suites that lean on the libraries. A new lock
# is a commit like any other change.
# Usage: scripts/update-dependencies.sh [--lock-only]   (--lock-only: no builds, no tests)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
source scripts/debian-archive.sh

lock_only=false
case ${1:-} in
    --lock-only) lock_only=true ;;
    "") ;;
    *) echo "usage: scripts/update-dependencies.sh [--lock-only]" >&2; exit 2 ;;
esac

log() { echo "update-dependencies: $*" >&2; }

sources=(openssl zlib nghttp2 libidn2 gnulib)

install_missing "${library_packages[@]}"
archive_update --refresh

# The newest "VERSION SUITE" that the archive offers, with its files.
newest() {
    local offer
    offer=$(archive_offers "$@" | sed -n 1p)
    [[ -n $offer ]] || { log "the archive offers no ${*/#binary /binary package } for $archive_release"; exit 1; }
    echo "$offer"
}

lock() {
    local package version suite arch
    cat <<EOF
# The exact Debian packages of the release build: the source packages the
# bundled libraries are built from and the binary packages the container image
# takes its files from, each with the suite of Debian $archive_release it comes from
# and the SHA-256 of every file (for a source, its .dsc first). Every file is
# checked against it before use. Written by scripts/update-dependencies.sh.
EOF
    for package in "${sources[@]}"; do
        read -r version suite < <(newest "$package")
        echo "source $package $version $suite"
        archive_source_files "$package=$version" | sed 's/^/    /'
    done
    local architectures
    for package in "${image_debian_packages[@]}"; do
        architectures=("${archive_architectures[@]}")
        [[ $(archive_architecture "$package") != all ]] || architectures=(all)
        for arch in "${architectures[@]}"; do
            read -r version suite < <(newest binary "$package" "$arch")
            echo "binary $package $version $suite $arch"
            archive_binary_file "$package" "$arch" "$version" | sed 's/^/    /'
        done
    done
}

lock >"$lock_file.new"
if ! grep -q '^    [0-9a-f]\{64\}  ' "$lock_file.new" || grep -q '^    [^0-9a-f]' "$lock_file.new"; then
    log "the archive's lists gave no checksums; the lock is left as it was"
    rm -f "$lock_file.new"
    exit 1
fi
mv "$lock_file.new" "$lock_file"
log "wrote packaging/dependencies.lock:"
grep -v '^[ #]' "$lock_file" | sed 's/^/  /' >&2
$lock_only && exit 0

# The new lock built for every target, and the suites of the builds on it;
# the image's packages downloaded and checked against it.
scripts/build-portable.sh
ctest --preset portable
scripts/build-portable.sh aarch64
ctest --preset portable-aarch64
scripts/test-windows.sh
for package in "${image_debian_packages[@]}"; do
    for arch in "${archive_architectures[@]}"; do
        download_locked_binary "$package" "$arch" "$dependency_cache/debian-binaries" >/dev/null
    done
done
log "every target builds on the new lock and its suites pass: commit packaging/dependencies.lock"
