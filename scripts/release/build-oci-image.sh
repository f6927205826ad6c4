#!/usr/bin/env bash
# Builds the container image archive: an OCI image layout in one tar, whose
# index holds one image for linux/amd64 and one for linux/arm64. Each image is
# one layer, in the manner of a distroless image: the portable fetchbench as
# its entrypoint, run as a user without rights (fetchbench, 65532), and only
# what that program needs at run time, taken from the locked Debian packages
# (packaging/dependencies.lock, checked before use): the loader and C library
# (libc6), the GCC runtime (libgcc-s1), and the CA bundle made from
# ca-certificates as its update-ca-certificates makes it; with the notices of
# all of it under /usr/share/doc. The archive also carries Docker's
# manifest.json, for the loaders that read no OCI layout. The same inputs give
# the same bytes: every
# time is SOURCE_DATE_EPOCH, members are sorted and owned by root, with fixed
# modes.
#
# Usage: scripts/release/build-oci-image.sh IMAGE VERSION PACKAGES amd64=FOLDER arm64=FOLDER
#   IMAGE     the archive to write (a .tar, for `podman load -i`, `docker load
#             -i` or skopeo's oci-archive:)
#   PACKAGES  gets the Debian packages inside, "package version architecture
#             file" a line (file: the .deb, checked against the lock), for
#             the SBOM and the published sources
#   FOLDER    a portable build's unpacked tarball: bin/fetchbench, LICENSE,
#             THIRD-PARTY-NOTICES and licenses/
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh
source scripts/debian-archive.sh

log() { echo "build-oci-image: $*" >&2; }
usage() { echo "usage: scripts/release/build-oci-image.sh IMAGE VERSION PACKAGES amd64=FOLDER arm64=FOLDER" >&2; exit 2; }
(( $# == 5 )) || usage
image=$(realpath -m -- "$1")
version=$2
packages_list=$(realpath -m -- "$3")
shift 3
[[ -n ${SOURCE_DATE_EPOCH:-} ]] || { log "SOURCE_DATE_EPOCH must be set (the commit's time)"; exit 2; }
install_missing "${package_packages[@]}"

# The user the program runs as: no rights, no home, no shell (distroless's
# number for it).
user_id=65532

work=$(mktemp -d "${TMPDIR:-/tmp}/fetchbench-oci.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The locked .debs, kept between builds beside the libraries.
downloads=$dependency_cache/debian-binaries
: >"$packages_list"

# Copies PATH (absolute, in the image) from the unpacked packages under
# $unpacked into $root, and what it links to, so that every name the loader or
# the program asks for resolves in the image. /lib and /lib64 lead to /usr, as
# in Debian's own merged layout.
take() {
    local path=$1 in_usr package source target
    in_usr=$(sed -E 's,^/(lib|lib64)/,/usr/\1/,' <<<"$path")
    for package in "${image_debian_packages[@]}"; do
        source=$unpacked/$package$in_usr
        [[ -e $source || -L $source ]] && break
    done
    [[ -e $source || -L $source ]] || { log "no package of ${image_debian_packages[*]} has $path"; return 1; }
    mkdir -p "$root$(dirname "$in_usr")"
    cp -P "$source" "$root$in_usr"
    if [[ -L $source ]]; then
        target=$(readlink "$source")
        [[ $target == /* ]] || target=$(realpath -m -s "$(dirname "$in_usr")/$target")
        take "$target"
    fi
}

# The CA bundle of ca-certificates' default configuration (every certificate
# it ships), in update-ca-certificates' order and form: by name, each one
# ending in a line end.
write_ca_bundle() {
    local certificate
    mkdir -p "$root/etc/ssl/certs"
    while IFS= read -r certificate; do
        # shellcheck disable=SC1003 # sed's command: a line end after the last line, unless it has one
        sed -e '$a\' "$certificate"
    done < <(find "$unpacked/ca-certificates/usr/share/ca-certificates" -type f -name '*.crt' | LC_ALL=C sort) \
        >"$root/etc/ssl/certs/ca-certificates.crt"
}

# The notices of the image's Debian packages for ARCH, from the .debs listed
# in $packages_list: each with the source package it is built from and where
# Debian publishes that.
debian_package_notices() {
    local arch=$1 package version deb_arch deb source source_version
    printf '\nThe container image\n\n'
    echo "  Besides fetchbench, the image holds files of these Debian binary packages, each under the licence"
    echo "  in /usr/share/doc/PACKAGE/copyright; Debian publishes the sources of each version:"
    while read -r package version deb_arch deb; do
        [[ $deb_arch == "$arch" || $deb_arch == all ]] || continue
        source=$(dpkg-deb -f "$deb" Source)
        source_version=$version
        if [[ $source == *" ("*")" ]]; then
            source_version=${source#* (} source_version=${source_version%)}
        fi
        source=${source%% *}
        echo "    $package $version ($deb_arch): the source package ${source:-$package} $source_version," \
            "https://snapshot.debian.org/package/${source:-$package}/$(sed 's/:/%3A/g; s/+/%2B/g' <<<"$source_version")/"
    done < <(sort -u "$packages_list")
}

# The root of the image for Debian architecture ARCH from the portable build
# in FOLDER, as one layer: $work/ARCH/layer.tar.
build_layer() {
    local arch=$1 folder=$2 binary=$2/bin/fetchbench deb package interpreter library documentation
    root=$work/$arch/root
    unpacked=$work/$arch/packages
    mkdir -p "$root" "$unpacked"
    for package in "${image_debian_packages[@]}"; do
        deb=$(download_locked_binary "$package" "$arch" "$downloads")
        dpkg-deb -x "$deb" "$unpacked/$package"
        echo "$(dpkg-deb -f "$deb" Package Version Architecture | cut -d" " -f2 | paste -sd" ") $deb" >>"$packages_list"
    done

    ln -s usr/lib "$root/lib"
    [[ $arch != amd64 ]] || ln -s usr/lib64 "$root/lib64"
    # The loader the program names, and the shared libraries it needs.
    interpreter=$(readelf -l -W "$binary" | sed -n 's/.*Requesting program interpreter: \(.*\)\]$/\1/p')
    take "$interpreter"
    for library in $(readelf -d -W "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        take "/usr/lib/$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)/$library"
    done
    write_ca_bundle

    mkdir -p "$root/usr/bin" "$root/usr/share/doc/fetchbench" "$root/etc"
    cp "$binary" "$root/usr/bin/fetchbench"
    cp -r "$folder/LICENSE" "$folder/THIRD-PARTY-NOTICES" "$folder/licenses" "$root/usr/share/doc/fetchbench/"
    # Each package's copyright file; a package whose documentation folder is
    # a link to another's (libgcc-s1's to gcc-14-base's) gets a copy of that one.
    for package in "${image_debian_packages[@]}"; do
        documentation=$unpacked/$package/usr/share/doc/$package
        if [[ -L $documentation ]]; then
            documentation=$(basename "$(readlink "$documentation")")
            documentation=$unpacked/$documentation/usr/share/doc/$documentation
        fi
        mkdir -p "$root/usr/share/doc/$package"
        cp "$documentation/copyright" "$root/usr/share/doc/$package/"
    done
    debian_package_notices "$arch" >>"$root/usr/share/doc/fetchbench/THIRD-PARTY-NOTICES"
    printf 'root:x:0:0:root:/root:/usr/sbin/nologin\nfetchbench:x:%s:%s:fetchbench:/nonexistent:/usr/sbin/nologin\n' \
        "$user_id" "$user_id" >"$root/etc/passwd"
    printf 'root:x:0:\nfetchbench:x:%s:\n' "$user_id" >"$root/etc/group"
    # glibc's own sources for users and names: its built-in defaults vary.
    printf 'passwd: files\ngroup: files\nhosts: files dns\n' >"$root/etc/nsswitch.conf"

    chmod -R u=rwX,go=rX "$root"
    find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
    (cd "$root" && find . -mindepth 1 -maxdepth 1 -printf '%P\n' | LC_ALL=C sort) >"$work/$arch/members"
    tar --sort=name --format=gnu --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" \
        -C "$root" -cf "$work/$arch/layer.tar" -T "$work/$arch/members"
    gzip -9n <"$work/$arch/layer.tar" >"$work/$arch/layer.tar.gz"
}

layers=()
for argument in "$@"; do
    arch=${argument%%=*}
    folder=$(realpath -- "${argument#*=}")
    [[ $arch == amd64 || $arch == arm64 ]] || usage
    build_layer "$arch" "$folder"
    layers+=("$arch=$work/$arch/layer.tar")
done

# The layout (blobs named by their digests, the index, oci-layout), then the
# archive of it.
node scripts/release/oci-layout.mjs "$work/layout" "$version" "$user_id" "${layers[@]}"
find "$work/layout" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
chmod -R u=rwX,go=rX "$work/layout"
tar --sort=name --format=gnu --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" \
    -C "$work/layout" -cf "$image" oci-layout index.json manifest.json blobs
log "$image: $(cut -d' ' -f1,3 "$packages_list" | paste -sd' ')"
