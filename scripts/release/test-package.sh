#!/usr/bin/env bash
# Builds the release and checks it. The changelog's newest entry is the
# version CMake sets. The .deb is installed with apt-get on this machine (with
# its man page, naming that version, and the README) and in a throwaway
# Debian 13 system (scripts/release/debian13-root.sh), where fetchbench from
# PATH measures a local server before it is purged again; the portable x86-64
# tarball's binary measures the server on both systems, the arm64 one's here
# under qemu-user, and both need nothing of the system but glibc 2.34 and
# libgcc_s; the container image's two entrypoints measure it in roots of
# their own (scripts/release/test-oci-image.sh). Each archive carries LICENSE,
# the notices and the licence texts; the zip holds the exe that was tested
# under wine; each SBOM has the fields SPDX 2.3 requires; SHA256SUMS covers
# every file in dist/ (dist-test/ for a test build, as its .buildinfo says).
# Needs root: it installs and purges the .deb, and refuses to run where a
# fetchbench package is installed already.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh
(( EUID == 0 )) || { echo "test-package: needs root (installs and purges the .deb with apt-get)" >&2; exit 1; }

fail() { echo "test-package: $*" >&2; exit 1; }

# The test installs and purges its own package: one the machine already has
# stays as it is.
if package_installed fetchbench; then
    fail "fetchbench $(dpkg-query -W -f='${Version}' fetchbench) is installed on this machine, and this test would replace and purge it; remove it first (apt-get purge fetchbench)"
fi
scripts/release/package.sh
# A release is in dist/, a test build in dist-test/; its .buildinfo says which.
dist=dist
[[ -d dist ]] || dist="dist-test"
kind=$(sed -n 's/^Build-Kind: //p' "$dist"/*.buildinfo)
case $dist:$kind in
    dist:release | "dist-test:test build, no release") echo "test-package: $dist/ holds a build of kind \"$kind\"" ;;
    *) fail "$dist/ holds a .buildinfo of kind \"$kind\"" ;;
esac

version=$(built_version)
# The version is set once, in CMakeLists.txt; the changelog's newest entry must
# be that release.
changelog_version=$(dpkg-parsechangelog -l packaging/changelog -S Version)
[[ $changelog_version == "$version" ]] ||
    fail "packaging/changelog's newest entry is $changelog_version, the build's version $version"
deb=fetchbench_${version}_amd64.deb
portable=fetchbench-$version-linux-x86_64
portable_aarch64=fetchbench-$version-linux-aarch64
image=fetchbench-$version-oci.tar

demo_server_pid=
work=$(mktemp -d)
finish() {
    [[ -z $demo_server_pid ]] || kill "$demo_server_pid" 2>/dev/null || true
    rm -rf "$work"
    ! package_installed fetchbench || apt-get purge -y -qq fetchbench >/dev/null
}
trap finish EXIT

start_demo_server "$work/port"
url=$demo_server_url

# Fails unless OUTPUT is a measurement of twenty requests.
expect_measurement() {
    local where=$1 output=$2
    if ! { grep -qx 'Requests: 20' <<<"$output" && grep -q '^Total: ' <<<"$output" && grep -q '^Avg: ' <<<"$output"; }; then
        fail "$where: unexpected output: $output"
    fi
}

# The archives' contents, unpacked for the runs and the checks below.
cp "$dist/$deb" "$work/"
tar -xzf "$dist/$portable.tar.gz" -C "$work"
tar -xzf "$dist/$portable_aarch64.tar.gz" -C "$work"

# --- This machine -----------------------------------------------------------

apt-get install -y -qq -o DPkg::Lock::Timeout=600 "$work/$deb" >/dev/null
[[ $(command -v fetchbench) == /usr/bin/fetchbench ]] || fail "fetchbench is not on PATH after apt-get install"
man -w fetchbench >/dev/null || fail "man does not find fetchbench's page"
zcat /usr/share/man/man1/fetchbench.1.gz | head -1 | grep -qF "\"fetchbench $version\"" ||
    fail "the man page does not name version $version"
[[ -f /usr/share/doc/fetchbench/README.md.gz ]] || fail "the .deb lacks the README the man page points to"
expect_measurement "the .deb here" "$(fetchbench "$url")"
apt-get purge -y -qq fetchbench >/dev/null
! package_installed fetchbench || fail "fetchbench is still installed after apt-get purge"
for path in /usr/bin/fetchbench /usr/share/man/man1/fetchbench.1.gz /usr/share/doc/fetchbench; do
    [[ ! -e $path ]] || fail "$path is left after apt-get purge"
done
echo "test-package: $deb installs with apt-get, runs, has its man page (version $version) and README, and purges cleanly"

binary=$work/$portable/bin/fetchbench
binary_aarch64=$work/$portable_aarch64/bin/fetchbench
cmp -s "$binary" build-portable/fetchbench || fail "$portable.tar.gz holds another binary than build-portable/fetchbench"
cmp -s "$binary_aarch64" build-portable-aarch64/fetchbench ||
    fail "$portable_aarch64.tar.gz holds another binary than build-portable-aarch64/fetchbench"
# glibc's libraries and libgcc_s only, no symbol version above the floor.
scripts/check-portable-binary.sh "$binary" "$binary_aarch64" >/dev/null
expect_measurement "the portable binary here" "$("$binary" "$url")"
expect_measurement "the arm64 portable binary under qemu" "$(tests/integration/lib/qemu-aarch64-run "$binary_aarch64" "$url")"
echo "test-package: $portable/bin/fetchbench and $portable_aarch64/bin/fetchbench (under qemu) need only glibc 2.34 and libgcc_s, and run"

scripts/release/test-oci-image.sh "$dist/$image"

# --- Debian 13 --------------------------------------------------------------

# Inside: apt-get installs the .deb (its package lists are fetched only if the
# root lacks a dependency), fetchbench measures, the package is purged, then
# the portable binary measures. Each measurement is printed after a marker line.
# shellcheck disable=SC2016 # expanded by the sh in there
in_debian13='
set -e
apt-get install -y -qq "/mnt/$1" >/dev/null 2>&1 || { apt-get update -qq && apt-get install -y -qq "/mnt/$1" >/dev/null; }
echo "== deb"
fetchbench "$3"
apt-get purge -y -qq fetchbench >/dev/null
if [ -e /usr/bin/fetchbench ] || [ -e /usr/share/doc/fetchbench ]; then echo "fetchbench is left after apt-get purge" >&2; exit 1; fi
echo "== portable"
"/mnt/$2/bin/fetchbench" "$3"
'
output=$(scripts/release/debian13-root.sh --bind "$work" sh -c "$in_debian13" sh "$deb" "$portable" "$url") ||
    fail "Debian 13: the .deb or the portable binary failed: $output"
expect_measurement "the .deb in Debian 13" "$(sed -n '/^== deb$/,/^== portable$/p' <<<"$output")"
expect_measurement "the portable binary in Debian 13" "$(sed -n '/^== portable$/,$p' <<<"$output")"
echo "test-package: in Debian 13, $deb installs with apt-get, runs and purges cleanly; $portable/bin/fetchbench runs"

# --- What every download carries --------------------------------------------

# The licence files of one unpacked archive folder.
expect_licences() {
    local folder=$1 entry
    for entry in LICENSE THIRD-PARTY-NOTICES licenses/common/Apache-2.0 licenses/common/LGPL-3 licenses/common/GPL-3 \
        licenses/common/GPL-2 licenses/openssl licenses/zlib licenses/nghttp2 licenses/libidn2; do
        [[ -e $folder/$entry ]] || fail "$(basename "$folder") lacks $entry"
    done
    cmp -s LICENSE "$folder/LICENSE" || fail "$(basename "$folder")/LICENSE is not the project's"
    grep -q "third-party-sources.tar" "$folder/THIRD-PARTY-NOTICES" || fail "$(basename "$folder")'s notices do not name the sources"
}
for folder in "$portable" "$portable_aarch64"; do
    expect_licences "$work/$folder"
    [[ -f $work/$folder/share/man/man1/fetchbench.1 && -f $work/$folder/README.md ]] ||
        fail "$folder.tar.gz lacks the man page or the README"
done

if [[ "${FETCHBENCH_SKIP_WINDOWS:-}" != 1 ]]; then
    windows=fetchbench-$version-windows-x86_64
    (cd "$work" && unzip -q "$OLDPWD/$dist/$windows.zip")
    cmp -s "$work/$windows/fetchbench.exe" build-windows/fetchbench.exe || fail "$windows.zip holds another exe than the one tested"
    [[ -f $work/$windows/README.txt ]] || fail "$windows.zip lacks README.txt"
    expect_licences "$work/$windows"
    echo "test-package: $windows.zip holds the tested exe, the README, the licence and the notices"
fi

sources=fetchbench-$version-third-party-sources
contents=$(tar -tf "$dist/$sources.tar")
while IFS=$'\t' read -r package _ built _; do
    grep -q "^$sources/$package/${package}_${built#*:}\.dsc$" <<<"$contents" || fail "$sources.tar lacks the .dsc of $package $built"
done <build-portable/dependencies.tsv
grep -qx "$sources/fetchbench-$version-source.tar.gz" <<<"$contents" || fail "$sources.tar lacks the project's source"
# What the image is made of, for a rebuild without the archive.
while read -r package deb_version arch; do
    grep -q "^$sources/debian-binaries/${package}_${deb_version#*:}_$arch\.deb$" <<<"$contents" ||
        fail "$sources.tar lacks the image's $package $deb_version ($arch)"
done < <(sed -n '/^Image-Packages:$/,/^[^ ]/s/^ //p' "$dist"/*.buildinfo)

FETCHBENCH_DIST=$dist node --test tests/package/ >"$work/package-tests.log" 2>&1 ||
    { cat "$work/package-tests.log" >&2; fail "a test of tests/package/ failed"; }
(cd "$dist" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match $dist/"
[[ $(cut -d' ' -f3 "$dist/SHA256SUMS" | sort) == $(find "$dist" -maxdepth 1 -type f ! -name SHA256SUMS -printf '%f\n' | sort) ]] ||
    fail "SHA256SUMS does not cover every file in $dist/"
echo "test-package: every archive has its licences and SBOM; SHA256SUMS covers $dist/"
