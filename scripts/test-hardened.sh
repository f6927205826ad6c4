#!/usr/bin/env bash
# The checks beyond the g++ build, each a preset: the sanitize workflow (clang
# 14, warnings as errors, AddressSanitizer + UBSan, asserts on) builds
# everything and runs the unit and integration suites, stopping at the first
# report; the fuzz-seeds workflow builds every fuzz target with the same
# sanitizers and runs each over its committed seed corpus (fuzz/corpus/<target>/).
# Then each target fuzzes from those seeds for FUZZ_SECONDS and fails on a
# crash, leak, time-out or running out of memory, with the sanitizer options
# of the fuzz-seeds test preset. Installs clang 14 and its runtimes, and what
# the tests need, with apt-get when missing.
# Usage: scripts/test-hardened.sh   (FUZZ_SECONDS=60 per target)
set -euo pipefail
cd "$(dirname "$0")/.."
fuzz_seconds="${FUZZ_SECONDS:-60}"

source scripts/lib.sh
# The sanitize workflow builds and runs the unit and integration tests too.
install_missing "${hardened_packages[@]}" "${test_packages[@]}"

step() { echo "== $* ($(date -u +%H:%M:%S))"; }

status=0
step "sanitize: clang 14 with AddressSanitizer and UBSan, asserts on; unit and integration"
# A build folder of another generator is configured afresh first.
configure_preset sanitize && cmake --workflow --preset sanitize || status=1

step "fuzz-seeds: every fuzz target over its seed corpus"
configure_preset fuzz && cmake --workflow --preset fuzz-seeds || status=1

# The fuzzers run with the sanitizer options their seed tests have (leaks
# included: each input's allocations must be freed), as CMakePresets.json sets them.
sanitizer_environment=$(node scripts/preset-environment.mjs fuzz-seeds)
while IFS= read -r variable; do
    export "${variable?}"
done <<<"$sanitizer_environment"
# The longest input a target is given, where libFuzzer's own choice (4 KiB,
# or the largest seed) is too short: an HTTP/1.1 chunk-size line alone may
# take 16 KiB (h1::max_chunk_line_bytes), and a response goes on after it.
max_len() {
    case "$1" in
    h1_response_fuzz) echo 32768 ;;
    *) echo 0 ;;
    esac
}

for source in fuzz/*_fuzz.cpp; do
    target="$(basename "$source" .cpp)"
    seeds="fuzz/corpus/${target%_fuzz}"
    step "$target: ${fuzz_seconds}s from $seeds"
    # New inputs go to a scratch corpus; the committed seeds are only read.
    work="build-fuzz/corpus/${target%_fuzz}"
    rm -rf "$work" && mkdir -p "$work" build-fuzz/artifacts
    if ! "build-fuzz/$target" "$work" "$seeds" -max_total_time="$fuzz_seconds" -max_len="$(max_len "$target")" \
        -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="build-fuzz/artifacts/$target-" >"build-fuzz/$target.log" 2>&1; then
        tail -n 60 "build-fuzz/$target.log"
        echo "$target failed; the input is in build-fuzz/artifacts/"
        status=1
    fi
    grep -E '^Done [0-9]+ runs' "build-fuzz/$target.log" || true
done

step "done"
exit $status
