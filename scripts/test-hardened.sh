#!/usr/bin/env bash
# The checks beyond the g++ build, each a preset: the sanitize workflow (clang
# 14, warnings as errors, AddressSanitizer + UBSan, asserts on) builds
# everything and runs the unit and integration suites, stopping at the first
# report; the fuzz-seeds workflow builds every fuzz target with the same
# sanitizers and runs each over its committed seed corpus (fuzz/corpus/<target>/).
# Then each target fuzzes from those seeds for FUZZ_SECONDS and fails on a
# crash, leak, time-out or running out of memory. Installs clang 14 and its
# runtimes with apt-get when missing.
# Usage: scripts/test-hardened.sh   (FUZZ_SECONDS=60 per target)
set -euo pipefail
cd "$(dirname "$0")/.."
fuzz_seconds="${FUZZ_SECONDS:-60}"

source scripts/lib.sh
install_missing "${hardened_packages[@]}"

step() { echo "== $* ($(date -u +%H:%M:%S))"; }

status=0
step "sanitize: clang 14 with AddressSanitizer and UBSan, asserts on; unit and integration"
cmake --workflow --preset sanitize || status=1

step "fuzz-seeds: every fuzz target over its seed corpus"
cmake --workflow --preset fuzz-seeds || status=1

# Fuzzers look for leaks too: each input's allocations must be freed.
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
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
