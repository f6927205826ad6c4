#!/usr/bin/env bash
# Checks the container image archive as the tools of its users read it:
# skopeo inspects the archive as an OCI archive (an index of linux/amd64 and
# linux/arm64) and as a Docker archive (manifest.json: one image per
# platform), podman loads it into a store of the test's own, then
# for each platform copies its image out and umoci unpacks it into a runtime
# bundle. The root must hold the program that scripts/check-portable-binary.sh
# accepts, no ELF file it does not need, and the CA bundle; then the bundle's
# entrypoint runs as the bundle's user, chrooted into that root, in a private
# mount and network namespace, against a local server in there (arm64 under
# qemu-user, which comes from this machine under /.host, where the program
# never looks).
# Usage: scripts/release/test-oci-image.sh IMAGE
set -euo pipefail
cd "$(dirname "$0")/../.."
repository=$PWD
source scripts/lib.sh
install_missing "${image_test_packages[@]}" "${aarch64_test_packages[@]}"

(( $# == 1 )) || { echo "usage: scripts/release/test-oci-image.sh IMAGE" >&2; exit 2; }
image=$(realpath -- "$1")
fail() { echo "test-oci-image: $*" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/fetchbench-oci-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

# shellcheck disable=SC2016 # JavaScript's template strings
platforms=$(skopeo inspect --raw "oci-archive:$image" |
    node -e 'for (const m of JSON.parse(require("fs").readFileSync(0)).manifests) console.log(`${m.platform.os}/${m.platform.architecture}`)')
[[ $(sort <<<"$platforms" | paste -sd' ') == "linux/amd64 linux/arm64" ]] ||
    fail "the index holds $(paste -sd' ' <<<"$platforms"), not linux/amd64 and linux/arm64"

# Docker's manifest.json: each of its images by its place, with the
# architecture its config names.
# shellcheck disable=SC2016 # JavaScript's template strings
docker_platforms=$(for index in 0 1; do
    skopeo inspect --config "docker-archive:$image:@$index" | node -e 'const c = JSON.parse(require("fs").readFileSync(0)); console.log(`${c.os}/${c.architecture}`)'
done)
[[ $(sort <<<"$docker_platforms" | paste -sd' ') == "linux/amd64 linux/arm64" ]] ||
    fail "manifest.json holds $(paste -sd' ' <<<"$docker_platforms"), not linux/amd64 and linux/arm64"
# podman load, into a store of its own.
loaded=$(podman --root "$work/podman" --runroot "$work/podman-run" --storage-driver vfs load -q -i "$image" 2>&1) ||
    fail "podman load failed: $loaded"
grep -q 'fetchbench:' <<<"$loaded" || fail "podman load named no fetchbench image: $loaded"
podman --root "$work/podman" --runroot "$work/podman-run" --storage-driver vfs rmi -a -f >/dev/null 2>&1 || true

# Runs the entrypoint of the unpacked BUNDLE for ARCH against a demo server,
# both in a namespace of their own; prints what the program printed.
run_entrypoint() {
    local arch=$1 bundle=$2 root=$2/rootfs command=() user
    mapfile -t command < <(node -e 'console.log(require(process.argv[1]).process.args.join("\n"))' "$bundle/config.json")
    # shellcheck disable=SC2016 # a JavaScript template string
    user=$(node -e 'const { uid, gid } = require(process.argv[1]).process.user; console.log(`${uid}:${gid}`)' "$bundle/config.json")
    [[ $user != 0:* ]] || fail "$arch: the image runs as root"
    local launcher=()
    if [[ $arch == arm64 ]]; then
        mkdir "$root/.host"
        launcher=("/.host$(realpath /lib64/ld-linux-x86-64.so.2)" --library-path /.host/usr/lib/x86_64-linux-gnu
            /.host/usr/bin/qemu-aarch64)
    fi
    # shellcheck disable=SC2016 # expanded by the bash in there
    unshare -mn bash -c '
        set -e
        ip link set lo up
        rm -f "$1/port"
        [ "$3" = amd64 ] || mount --rbind / "$2/.host"
        source scripts/lib.sh
        start_demo_server "$1/port"
        status=0
        chroot --userspec="$4" "$2" "${@:5}" "$demo_server_url" || status=$?
        kill "$demo_server_pid"
        exit "$status"' bash "$work" "$root" "$arch" "$user" "${launcher[@]}" "${command[@]}"
}

for arch in amd64 arm64; do
    skopeo copy -q --override-arch "$arch" "oci-archive:$image" "oci:$work/layout:$arch"
    bundle=$work/bundle-$arch
    umoci unpack --image "$work/layout:$arch" "$bundle" >/dev/null
    root=$bundle/rootfs

    [[ $(node -e 'console.log(require(process.argv[1]).process.args[0])' "$bundle/config.json") == /usr/bin/fetchbench ]] ||
        fail "$arch: the entrypoint is not /usr/bin/fetchbench"
    program=$root/usr/bin/fetchbench
    "$repository/scripts/check-portable-binary.sh" "$program" >/dev/null
    elves=$(cd "$root" && find . -type f -exec sh -c '[ "$(head -c4 "$1" | od -An -tx1 | tr -d " \n")" = 7f454c46 ]' sh {} \; \
        -printf '%P\n' | sort)
    [[ $(wc -l <<<"$elves") == 4 && $(grep -c '\.so\.' <<<"$elves") == 3 ]] ||
        fail "$arch: the root holds other ELF files than the program, its loader, libc and libgcc_s: $(paste -sd' ' <<<"$elves")"
    for package in libc6 libgcc-s1 ca-certificates; do
        [[ -f $root/usr/share/doc/$package/copyright ]] || fail "$arch: the root lacks $package's copyright file"
    done
    grep -q "the source package glibc .*https://snapshot.debian.org/package/glibc/" "$root/usr/share/doc/fetchbench/THIRD-PARTY-NOTICES" ||
        fail "$arch: the notices do not say where glibc's source is"
    certificates=$(grep -c 'BEGIN CERTIFICATE' "$root/etc/ssl/certs/ca-certificates.crt" || true)
    (( certificates > 100 )) || fail "$arch: the CA bundle has $certificates certificates"

    output=$(run_entrypoint "$arch" "$bundle") || fail "$arch: the entrypoint failed: $output"
    grep -qx 'Requests: 20' <<<"$output" || fail "$arch: unexpected output: $output"
    echo "test-oci-image: linux/$arch: $(grep -c . <<<"$(cd "$root" && find . ! -type d)") files, $certificates CA certificates; the entrypoint measures a local server as $(node -e 'const { uid } = require(process.argv[1]).process.user; console.log(uid)' "$bundle/config.json")"
done
