#!/usr/bin/env bash
# The code style, checked before anything is built so that a slip fails in
# seconds: every C++ file as .clang-format lays it out (includes sorted and
# grouped too) and opening with the comment that says what it owns; no
# exception thrown or caught in the program's code but the one std::thread
# start in http/net/dial.cpp; every shell script passing shellcheck; and
# braces around every body, bug-prone patterns and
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

echo "== code style: every C++ file opens with the comment that says what it owns"
missing_purpose=()
while IFS= read -r -d '' file; do
    [[ $(head -n 1 "$file") == "// "* ]] || missing_purpose+=("$file")
done < <(git ls-files -z '*.cpp' '*.h')
if ((${#missing_purpose[@]} > 0)); then
    printf '%s: the first line is not the comment that says what the file owns\n' "${missing_purpose[@]}" >&2
    exit 1
fi

echo "== code style: nothing thrown or caught in http/, platform/ and src/ (errors are values)"
# The one exception: starting the resolver's thread, which can only report its
# failure by throwing std::system_error.
if git grep -nE '\bthrow\b|\bcatch *\(|\btry *\{' -- 'http/*' 'platform/*' 'src/*' |
    grep -vE '^http/net/dial\.cpp:[0-9]+: *(try \{|\} catch \(const std::system_error& error\) \{)$'; then
    echo "errors are values: return Error or Result<T> instead (doc/contributing.md, the house rules)" >&2
    exit 1
fi

echo "== code style: shellcheck over every shell script"
shell_scripts=()
while IFS= read -r -d '' file; do
    shell_scripts+=("$file")
done < <(git ls-files -z '*.sh' .ci/run tests/windows/wine-fetchbench tests/windows/wine-run \
    tests/integration/lib/qemu-aarch64-run tests/integration/lib/qemu-aarch64-fetchbench)
# -x: what scripts/lib.sh defines is known where it is sourced.
shellcheck -x "${shell_scripts[@]}"

echo "== code style: braces, bug-prone patterns, needless copies (.clang-tidy, the lint preset)"
configure_preset sanitize
log=build-sanitize/clang-tidy.log
if ! cmake --build --preset lint >"$log" 2>&1; then
    # Everything but the progress (one command line and one count a file), without colours.
    sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -Ev '^clang-tidy-14 |^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$'
    exit 1
fi
