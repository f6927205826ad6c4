#!/usr/bin/env bash
# Builds the packages into dist/: fetchbench_<version>_amd64.deb (CPack, with
# dependencies from dpkg-shlibdeps, checked with lintian), the Windows zip
# fetchbench-<version>-windows-x86_64.zip (the exe, the README as text and the
# licence notices of the libraries linked into it), and SHA256SUMS of both.
# FETCHBENCH_SKIP_WINDOWS=1 leaves the zip out.
# Usage: scripts/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
install_missing "${package_packages[@]}"

[[ -f build/CMakeCache.txt ]] || scripts/setup.sh
cmake --build build -j2
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' build/CPackConfig.cmake)
rm -rf dist && mkdir dist

(cd build && cpack -G DEB >/dev/null)
deb=fetchbench_${version}_amd64.deb
mv "build/$deb" dist/
# Errors fail the build; warnings are shown.
lintian --fail-on error "dist/$deb"
echo "package: dist/$deb"

if [[ "${FETCHBENCH_SKIP_WINDOWS:-}" != 1 ]]; then
    scripts/build-windows.sh
    name=fetchbench-$version-windows-x86_64
    stage=build-windows/zip/$name
    rm -rf "build-windows/zip" && mkdir -p "$stage"
    cp build-windows/fetchbench.exe "$stage/"
    sed 's/$/\r/' README.md >"$stage/README.txt"
    cp -r build-windows/licenses "$stage/licenses"
    (cd build-windows/zip && cmake -E tar cf "../../dist/$name.zip" --format=zip "$name")
    echo "package: dist/$name.zip"
fi

(cd dist && sha256sum -- * >SHA256SUMS)
echo "package: dist/SHA256SUMS"
