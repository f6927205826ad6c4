#!/usr/bin/env bash
# Installs what the build (and, with --test, the test suite) needs on a Debian
# machine, skipping packages already present, then builds build/fetchbench.
# Usage: scripts/setup.sh [--test]
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ make pkg-config libssl-dev libnghttp2-dev zlib1g-dev libidn2-dev)
if [[ "${1:-}" == "--test" ]]; then
    packages+=(libgtest-dev libgmock-dev nodejs openssl tinyproxy microsocks util-linux iproute2)
fi

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
# A Node.js installed outside Debian's packages serves as well.
if [[ " ${missing[*]} " == *" nodejs "* ]] && command -v node >/dev/null; then
    missing=("${missing[@]/nodejs/}")
fi
missing=(${missing[@]+"${missing[@]}"})
if (( ${#missing[@]} > 0 )); then
    echo "installing: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

tests=OFF
[[ "${1:-}" == "--test" ]] && tests=ON
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DFETCHBENCH_TESTS=$tests >/dev/null
cmake --build build -j"$(nproc)"
