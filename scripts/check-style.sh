#!/usr/bin/env bash
# The code style, checked before anything is built so that a slip fails in
# seconds: every C++ file as .clang-format lays it out, and braces around every
# body, bug-prone patterns and needless copies (.clang-tidy's checks, over the
# compile commands of the clang 14 build, which is only configured here).
# Installs clang 14's tools with apt-get when missing.
# Usage: scripts/check-style.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
install_missing "${build_packages[@]}" "${test_packages[@]}" "${hardened_packages[@]}"

echo "== code style: clang-format (.clang-format) over every C++ file"
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format-14 --dry-run --Werror

echo "== code style: braces, bug-prone patterns, needless copies (.clang-tidy)"
CXX=clang++-14 cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFETCHBENCH_TESTS=ON \
    -DFETCHBENCH_SANITIZE=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
if ! run-clang-tidy-14 -p build-sanitize -j2 -quiet "$PWD/(http|platform|src|tests)/" >build-sanitize/clang-tidy.log 2>&1; then
    grep -E 'error:' build-sanitize/clang-tidy.log | head -n 20
    exit 1
fi
