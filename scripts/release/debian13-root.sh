#!/usr/bin/env bash
# Runs a command as root in a throwaway Debian 13 (trixie) system: a minimal
# root made once with debootstrap and cached, seen through an overlay that
# goes with the command, so that nothing the command does stays. The command
# shares the machine's network: servers on loopback answer it. --bind DIR puts
# DIR at /mnt, read-only.
# Usage: scripts/release/debian13-root.sh [--bind DIR] COMMAND...
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh
source scripts/debian-archive.sh

log() { echo "debian13-root: $*" >&2; }

suite=trixie
# Beyond minbase: the libraries the .deb links, so that installing it needs no
# apt lists (and so no download) while its dependencies stay what they are.
include=(libssl3t64 libnghttp2-14 libidn2-0 zlib1g libstdc++6)
# Keyed by the recipe alone: a root made once serves until the recipe changes.
key=$(echo "$suite minbase ${include[*]}" | sha256sum | cut -c1-16)
cache_root=/var/cache/fetchbench-trixie-root
root=$cache_root/$suite-$key

make_root() {
    install_missing "${package_test_packages[@]}"
    log "making a minimal $suite root in $root with debootstrap"
    mkdir -p "$cache_root"
    local work
    work=$(mktemp -d "$cache_root/work.XXXXXX")
    # shellcheck disable=SC2064 # this folder
    trap "rm -rf '$work'" EXIT
    debootstrap --variant=minbase --include="$(IFS=,; echo "${include[*]}")" \
        "$suite" "$work/root" "$(debian_mirror debian)" >"$work/debootstrap.log" 2>&1 ||
        { tail -n 30 "$work/debootstrap.log" >&2; return 1; }
    # Its package lists are downloaded only if the .deb ever needs more.
    rm -rf "$work"/root/var/lib/apt/lists/* "$work"/root/var/cache/apt/*.bin
    rm -rf "$root"
    mv "$work/root" "$root"
    rm -rf "$work"
    trap - EXIT
}

bind=
if [[ ${1:-} == --bind ]]; then
    bind=$(realpath "$2")
    shift 2
fi
(( $# > 0 )) || { echo "usage: scripts/release/debian13-root.sh [--bind DIR] COMMAND..." >&2; exit 2; }
(( EUID == 0 )) || { log "needs root"; exit 1; }
[[ -d $root ]] || make_root

# The mounts below live in a mount namespace of this command's own: they end
# with it, whatever way it ends.
if [[ ${FETCHBENCH_DEBIAN13_NAMESPACE:-} != 1 ]]; then
    exec unshare --mount --propagation private env FETCHBENCH_DEBIAN13_NAMESPACE=1 "$0" ${bind:+--bind "$bind"} "$@"
fi
scratch=$(mktemp -d)
trap 'cd / && umount -R "$scratch" 2>/dev/null; rmdir "$scratch"' EXIT
mount -t tmpfs tmpfs "$scratch"
mkdir "$scratch/upper" "$scratch/work" "$scratch/system"
system=$scratch/system
mount -t overlay overlay -o "lowerdir=$root,upperdir=$scratch/upper,workdir=$scratch/work" "$system"
mount -t proc proc "$system/proc"
mount --rbind /dev "$system/dev"
cp /etc/resolv.conf "$system/etc/resolv.conf"
if [[ -n $bind ]]; then
    mount --bind "$bind" "$system/mnt"
    mount -o remount,bind,ro "$system/mnt"
fi
chroot "$system" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 "$@"
