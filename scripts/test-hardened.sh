#!/usr/bin/env bash
# The checks beyond the g++ build: clang 14 builds everything, tests included,
# with warnings as errors and AddressSanitizer + UBSan; the unit and
# integration suites run on that build and stop at the first report; then
# every fuzz target, built with the same sanitizers, runs from its committed
# seed corpus (fuzz/corpus/<target>/) and fails on a crash, leak, time-out or
# running out of memory. Installs clang 14 and its runtimes with apt-get when
# missing. Usage: scripts/test-hardened.sh   (FUZZ_SECONDS=60 per target)
set -euo pipefail
cd "$(dirname "$0")/.."
fuzz_seconds="${FUZZ_SECONDS:-60}"

source scripts/lib.sh
install_missing "${hardened_packages[@]}"

step() { echo "== $* ($(date -u +%H:%M:%S))"; }

# The run ends with _Exit by design, so whatever is still allocated then is no leak.
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=0:detect_leaks=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

status=0
step "clang 14 build with AddressSanitizer and UBSan, tests included"
CXX=clang++-14 cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFETCHBENCH_TESTS=ON \
    -DFETCHBENCH_SANITIZE=ON >/dev/null
cmake --build build-sanitize -j2

step "unit tests, sanitized"
(cd build-sanitize && ctest --output-on-failure -j2) || status=1
step "integration tests, sanitized"
FETCHBENCH="$PWD/build-sanitize/fetchbench" node --test --test-concurrency=1 tests/integration/ || status=1

step "fuzz targets, built with clang 14 and the sanitizers"
CXX=clang++-14 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFETCHBENCH_TESTS=OFF \
    -DFETCHBENCH_FUZZ=ON -DFETCHBENCH_SANITIZE=ON >/dev/null
cmake --build build-fuzz -j2

# Fuzzers look for leaks too: each input's allocations must be freed.
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1
for source in fuzz/*_fuzz.cpp; do
    target="$(basename "$source" .cpp)"
    seeds="fuzz/corpus/${target%_fuzz}"
    step "$target: ${fuzz_seconds}s from $seeds"
    if [[ ! -d "$seeds" ]] || [[ -z "$(ls -A "$seeds")" ]]; then
        echo "$target has no seed corpus in $seeds"
        status=1
        continue
    fi
    # New inputs go to a scratch corpus; the committed seeds are only read.
    work="build-fuzz/corpus/${target%_fuzz}"
    rm -rf "$work" && mkdir -p "$work" build-fuzz/artifacts
    if ! "build-fuzz/$target" "$work" "$seeds" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="build-fuzz/artifacts/$target-" >"build-fuzz/$target.log" 2>&1; then
        tail -n 60 "build-fuzz/$target.log"
        echo "$target failed; the input is in build-fuzz/artifacts/"
        status=1
    fi
    grep -E '^Done [0-9]+ runs' "build-fuzz/$target.log" || true
done

step "done"
exit $status
