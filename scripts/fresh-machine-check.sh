#!/usr/bin/env bash
# Rehearses a new machine. Takes away what the project's scripts install or
# leave behind (the packages they apt-get install, the apt lists and downloaded
# packages, the record of the last apt-get update, the
# cache of the libraries built from Debian's sources, wine prefixes, an
# installed fetchbench package), clones the repository into a temporary
# folder, and runs the build, test and package commands there with a new,
# empty HOME, printing how long each took.
#
# By default all of that happens inside a private copy-on-write view of this
# machine (an overlay of / in a mount and PID namespace of its own, entered with
# chroot): the machine itself keeps every package, and every process started in
# there ends with the check. --in-place does it to the machine itself.
#
# Usage: scripts/fresh-machine-check.sh [--in-place] [--keep-dependency-cache]
#                                       [--ref REF] [COMMAND ...]
#   --keep-dependency-cache  keeps the libraries built from Debian's sources
#               (/var/cache/fetchbench-dependencies)
#   --ref REF   the commit to clone (default: main), e.g. an older one to see
#               how it fared
#   COMMAND     shell commands to run in the clone instead of the usual ones:
#               "bash scripts/run.sh", "bash .ci/run" (the test command, as CI
#               runs it) and "bash scripts/release/package.sh"
# Needs root. Logs and the clone stay in the folder it names at the end.
set -euo pipefail
repository=$(cd "$(dirname "$0")/.." && pwd)
script=$repository/scripts/fresh-machine-check.sh

in_place=false keep_dependency_cache=false ref=main inside_overlay=
commands=()
while (( $# > 0 )); do
    case "$1" in
        --in-place) in_place=true ;;
        --keep-dependency-cache) keep_dependency_cache=true ;;
        --ref) ref=$2; shift ;;
        --inside-overlay) inside_overlay=$2; shift ;;  # internal: the overlay's scratch folder
        -*) echo "usage: scripts/fresh-machine-check.sh [--in-place] [--keep-dependency-cache] [--ref REF] [COMMAND ...]" >&2
            exit 2 ;;
        *) commands+=("$1") ;;
    esac
    shift
done
(( ${#commands[@]} > 0 )) || commands=("bash scripts/run.sh" "bash .ci/run" "bash scripts/release/package.sh")
(( EUID == 0 )) || { echo "fresh-machine-check: needs root" >&2; exit 2; }

log() { echo "fresh-machine-check: $*"; }

forget_everything() {
    # shellcheck source=scripts/lib.sh
    source "$repository/scripts/lib.sh"
    local package installed=()
    # What the scripts install, and an installed fetchbench package; the base
    # image's own packages stay.
    for package in $(every_listed_package) fetchbench; do
        [[ " ${base_image_packages[*]} " == *" $package "* ]] && continue
        # An essential package (gzip) is on every Debian machine, and apt
        # refuses to remove it.
        [[ $(dpkg-query -W -f='${Essential}' "$package" 2>/dev/null) == yes ]] && continue
        package_installed "$package" && installed+=("$package")
    done
    if (( ${#installed[@]} > 0 )); then
        log "removing ${installed[*]}"
        DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq -o DPkg::Lock::Timeout=600 "${installed[@]}" >/dev/null
    fi
    DEBIAN_FRONTEND=noninteractive apt-get autoremove --purge -y -qq -o DPkg::Lock::Timeout=600 >/dev/null
    log "removing apt lists, downloaded packages, the scripts' apt entries and records, caches"
    rm -f /etc/apt/sources.list.d/fetchbench-* /etc/apt/preferences.d/fetchbench-*
    rm -rf /var/lib/fetchbench
    find /var/lib/apt/lists -mindepth 1 -maxdepth 1 ! -name partial ! -name lock -exec rm -rf {} +
    apt-get clean
    $keep_dependency_cache || rm -rf /var/cache/fetchbench-dependencies
    rm -rf /var/cache/fetchbench-trixie-root
    rm -rf "${TMPDIR:-/tmp}"/fetchbench-wine-net-*
}

run_commands() {
    local folder home status=0 command started seconds index=0
    folder=$(mktemp -d /tmp/fetchbench-fresh.XXXXXX)
    home=$folder/home
    mkdir "$home"
    # Copies, not hard links: in the overlay, a link to a file of the lower
    # layer is refused.
    git clone -q --no-hardlinks "$repository" "$folder/fetchbench"
    git -C "$folder/fetchbench" checkout -q "$ref"
    log "clone of $ref ($(git -C "$folder/fetchbench" rev-parse --short HEAD)) in $folder/fetchbench, HOME=$home"
    for command in "${commands[@]}"; do
        index=$((index + 1))
        started=$(date +%s)
        log "running: $command"
        if (cd "$folder/fetchbench" && env -i HOME="$home" PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
            LANG=C.UTF-8 TERM=dumb CI=true bash -c "$command") >"$folder/command-$index.log" 2>&1; then
            seconds=$(($(date +%s) - started))
            log "passed in $((seconds / 60))m$((seconds % 60))s: $command"
        else
            seconds=$(($(date +%s) - started))
            log "FAILED after $((seconds / 60))m$((seconds % 60))s: $command; the end of $folder/command-$index.log:"
            tail -n 30 "$folder/command-$index.log" | sed 's/^/    /'
            status=1
        fi
    done
    log "logs and the clone: $folder"
    return $status
}

if [[ -n $inside_overlay ]]; then
    # In a fresh mount and PID namespace: the overlay of / becomes the root.
    root=$inside_overlay/root
    mount -t overlay fetchbench-fresh -o "lowerdir=/,upperdir=$inside_overlay/upper,workdir=$inside_overlay/work" "$root"
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount --rbind /sys "$root/sys"
    mkdir -p "$root$repository"
    mount --bind "$repository" "$root$repository"
    flags=(--in-place --ref "$ref")
    $keep_dependency_cache && flags+=(--keep-dependency-cache)
    exec chroot "$root" /bin/bash "$script" "${flags[@]}" "${commands[@]}"
fi

if ! $in_place; then
    scratch=$(mktemp -d /var/tmp/fetchbench-fresh-root.XXXXXX)
    mkdir "$scratch/upper" "$scratch/work" "$scratch/root"
    log "a private view of this machine; its changes go to $scratch/upper"
    flags=(--ref "$ref")
    $keep_dependency_cache && flags+=(--keep-dependency-cache)
    status=0
    unshare --mount --pid --fork --propagation private /bin/bash "$script" --inside-overlay "$scratch" \
        "${flags[@]}" "${commands[@]}" || status=$?
    log "the view's changes are in $scratch/upper (the clone and logs under tmp/); rm -rf $scratch frees them"
    exit $status
fi

forget_everything
run_commands
