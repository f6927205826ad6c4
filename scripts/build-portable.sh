#!/usr/bin/env bash
# Builds the portable Linux program for any distribution with glibc 2.34 or
# later: linked statically with the same OpenSSL 3.5, zlib, nghttp2 and
# libidn2 as the Windows exe (built by scripts/build-dependencies.sh from
# Debian's source packages, once) and with the C++ library; glibc and the GCC
# runtime (libgcc_s.so.1) stay shared. It needs no glibc symbol version above
# 2.34, which scripts/check-portable-binary.sh checks, so it runs on that
# glibc or a newer one.
# - x86_64 (the default): build-portable/fetchbench, the portable preset;
# - aarch64: build-portable-aarch64/fetchbench, cross-built with Debian's
#   aarch64 toolchain, the portable-aarch64 preset, with its unit tests (run
#   under qemu-user by `ctest --preset portable-aarch64`).
# Usage: scripts/build-portable.sh [x86_64|aarch64]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

log() { echo "build-portable: $*" >&2; }

case ${1:-x86_64} in
    x86_64) target=linux-x86_64 preset=portable ;;
    aarch64)
        target=linux-aarch64 preset=portable-aarch64
        install_missing "${aarch64_test_packages[@]}"
        ;;
    *) echo "usage: scripts/build-portable.sh [x86_64|aarch64]" >&2; exit 2 ;;
esac
build_dir=build-$preset

build_bundled_libraries "$target" "$build_dir"
# Configured fresh: nothing a developer set in the build folder's cache stays.
cmake --preset "$preset" --fresh >/dev/null
cmake --build --preset "$preset"

scripts/check-portable-binary.sh "$build_dir/fetchbench"
scripts/check-hardening.sh "$build_dir/fetchbench"
log "built $build_dir/fetchbench ($(cut -f1,3 "$build_dir/dependencies.tsv" | tr '\t\n' ' ,' | sed 's/,$//; s/,/, /g'))"
