#!/usr/bin/env bash
# The code style, checked before anything is built so that a slip fails in
# seconds: every C++ file as .clang-format lays it out; every shell script
# passing shellcheck; and braces around every body, bug-prone patterns and
# needless copies (.clang-tidy's checks, the lint preset: over the compile
# commands of the sanitize preset, which is only configured here).
# Installs clang 14's tools and shellcheck with apt-get when missing.
# Usage: scripts/check-style.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
install_missing "${build_packages[@]}" "${test_packages[@]}" "${hardened_packages[@]}" "${style_packages[@]}"

echo "== code style: clang-format (.clang-format) over every C++ file"
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format-14 --dry-run --Werror

echo "== code style: shellcheck over every shell script"
shell_scripts=()
while IFS= read -r -d '' file; do
    shell_scripts+=("$file")
done < <(git ls-files -z '*.sh' .ci/run tests/windows/wine-fetchbench tests/windows/wine-run \
    tests/integration/lib/qemu-aarch64-run tests/integration/lib/qemu-aarch64-fetchbench)
# -x: what scripts/lib.sh defines is known where it is sourced.
shellcheck -x "${shell_scripts[@]}"

echo "== code style: braces, bug-prone patterns, needless copies (.clang-tidy, the lint preset)"
cmake --preset sanitize >/dev/null
log=build-sanitize/clang-tidy.log
if ! cmake --build --preset lint >"$log" 2>&1; then
    # Everything but the progress (one command line and one count a file), without colours.
    sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -Ev '^clang-tidy-14 |^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$'
    exit 1
fi
