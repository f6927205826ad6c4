#!/usr/bin/env bash
# The whole test suite, as CI runs it (as root). Each step is one row of the
# matrix: the style checks fail in seconds and end the run; every other step
# runs whatever failed before it, and any failure fails the command. The test
# runs are CMake presets (CMakePresets.json; CTest labels in
# tests/CMakeLists.txt); the scripts around them install what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
(( EUID == 0 )) || { echo "test: needs root (installs packages, private network namespaces, installs the .deb)" >&2; exit 1; }

scripts/check-style.sh                 # clang-format, shellcheck, clang-tidy (the lint preset)
scripts/setup.sh --test                # the release preset, unit tests included

# The suites run on what the archive has: when it no longer has a locked
# library or image package, the builds take the version it offers (a release
# would refuse), the packages are a test build (dist-test/), and the summary
# names what is stale in the lock. Tests build uncommitted changes too.
export FETCHBENCH_UNLOCKED=1 FETCHBENCH_ALLOW_DIRTY=1

status=0
ctest --preset release || status=1     # g++ Release on the system's libraries: unit, integration
# The portable binary links the exe's libraries instead of the system's, and
# every integration suite leans on one of them (TLS, HTTP/2, gzip, IDNA).
{ scripts/build-portable.sh && ctest --preset portable; } || status=1
# The same for arm64, cross-built and run under qemu-user: unit, integration.
{ scripts/build-portable.sh aarch64 && ctest --preset portable-aarch64; } || status=1
scripts/test-hardened.sh || status=1   # sanitize (asserts on): unit, integration; fuzz-seeds; timed fuzzing
scripts/test-windows.sh || status=1    # windows under wine: unit, integration, tests/windows
scripts/release/test-package.sh || status=1        # the .deb here and in Debian 13, the tarballs, the image, the zip, SBOMs
scripts/release/check-reproducible.sh || status=1  # two release builds, the same bytes

# What the builds took that the lock does not name: the libraries of every
# build folder, and what the test build's .buildinfo lists (gnulib, the
# image's packages); either may be missing (a release writes no dist-test/).
stale=$( {
    cat build-*/dependencies.tsv 2>/dev/null | awk -F'\t' '$2 != $3 && $3 != "own build" { print $1 " " $3 " (the lock names " $2 ")" }' || true
    sed -n "s/^ unlocked: \(the image's \)\{0,1\}//p" dist-test/*.buildinfo 2>/dev/null || true
} | sort -u)
if [[ -n $stale ]]; then
    echo "test: the lock is stale: the builds took what it does not name: $(paste -sd, <<<"$stale" | sed 's/,/, /g');" \
        "scripts/update-dependencies.sh locks what the archive offers"
fi
exit $status
