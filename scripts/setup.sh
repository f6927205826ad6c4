#!/usr/bin/env bash
# Installs what the build (and, with --test, the test suite) needs on a Debian
# machine, skipping packages already present, then builds build/fetchbench
# (the release preset; with --test, its unit tests too).
# Usage: scripts/setup.sh [--test]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

tests=OFF
packages=("${build_packages[@]}")
if [[ "${1:-}" == "--test" ]]; then
    tests=ON
    packages+=("${test_packages[@]}")
fi
install_missing "${packages[@]}"

configure_preset release -DFETCHBENCH_TESTS=$tests
cmake --build --preset release
scripts/check-hardening.sh build/fetchbench
