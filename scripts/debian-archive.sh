# shellcheck shell=bash disable=SC2034 # choose_version's results are read by the scripts that source this
# Shared by the scripts that take files from Debian's archive (sourced, not
# run): the dependency cache's folder, an apt state of the build's own there
# (its own source list, lists and package cache: the machine's apt
# configuration and lists are never touched), and the lock, whose checksums
# every downloaded file must match before it is used.
#
# packaging/dependencies.lock holds one block per package:
#   source PACKAGE VERSION SUITE          a source package of a bundled library
#   binary PACKAGE VERSION SUITE ARCH     a binary package of the container image
# each followed by its files, indented, as sha256sum prints them
# ("SHA256  FILE"): for a source, the .dsc first and then every file it names.
# FETCHBENCH_DEPENDENCY_LOCK names another lock file, FETCHBENCH_APT_CONFIG
# another folder than /etc/apt to find the machine's Debian mirror in.
# FETCHBENCH_SOURCES names a folder, or a release's third-party sources tar,
# that holds locked files: those are taken from there (checked against the
# lock like a download) and the archive is asked for nothing else.

archive_release=trixie
archive_suites=("$archive_release" "$archive_release-updates" "$archive_release-security")
archive_architectures=(amd64 arm64)
# The binary packages the container image takes files from: the C library and
# its loader, the GCC runtime and its base package (which holds the runtime's
# copyright file), the CA certificates.
image_debian_packages=(libc6 libgcc-s1 gcc-14-base ca-certificates)
# FETCHBENCH_ARCHIVE_KEYRING: the keys of another archive that mirrors Debian's.
archive_keyring=${FETCHBENCH_ARCHIVE_KEYRING:-/usr/share/keyrings/debian-archive-keyring.gpg}
lock_file=${FETCHBENCH_DEPENDENCY_LOCK:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/packaging/dependencies.lock}
# The machine's apt configuration, read for its Debian mirror only.
apt_config=${FETCHBENCH_APT_CONFIG:-/etc/apt}

# The cache of built libraries and downloads: FETCHBENCH_DEPENDENCY_CACHE, else
# /var/cache/fetchbench-dependencies for root, else the user's cache folder.
if [[ -n "${FETCHBENCH_DEPENDENCY_CACHE:-}" ]]; then
    dependency_cache=$(realpath -m -- "$FETCHBENCH_DEPENDENCY_CACHE")
elif [[ -w /var/cache || -w /var/cache/fetchbench-dependencies ]]; then
    dependency_cache=/var/cache/fetchbench-dependencies
else
    dependency_cache=${XDG_CACHE_HOME:-$HOME/.cache}/fetchbench-dependencies
fi
# Compiler flags hold paths under it as single words.
if [[ $dependency_cache == *[[:space:]]* ]]; then
    echo "the dependency cache \"$dependency_cache\" has a blank in its path; set FETCHBENCH_DEPENDENCY_CACHE to one without" >&2
    exit 2
fi

# The machine's apt entries, one line per address and suite:
# "URI SUITE SIGNED-BY COMPONENT...", SIGNED-BY empty when not given, from the
# one-line form (.list) and the deb822 form (.sources).
apt_entries() {
    { cat "$apt_config/sources.list" "$apt_config"/sources.list.d/*.list 2>/dev/null || true; } | awk '
        # deb [options] URI SUITE COMPONENT...
        $1 == "deb" || $1 == "deb-src" {
            signed = ""; field = 2
            if ($2 ~ /^\[/) {
                for (; field <= NF; field++) {
                    if ($field ~ /signed-by=/) { signed = $field }
                    if ($field ~ /\]$/) { break }
                }
                field++
            }
            components = ""
            for (i = field + 2; i <= NF; i++) { components = components " " $i }
            print $field, $(field + 1), (signed == "" ? "-" : signed), components
        }'
    local file
    for file in "$apt_config"/sources.list.d/*.sources; do
        [[ -e $file ]] || continue
        awk '
            # Stanzas of fields; a field may list several addresses or suites.
            function flush() {
                if (enabled != "no" && uris != "") {
                    n = split(uris, u, " "); m = split(suites, s, " ")
                    for (i = 1; i <= n; i++) for (j = 1; j <= m; j++) print u[i], s[j], (signed == "" ? "-" : signed), components
                }
                uris = suites = signed = components = enabled = ""
            }
            /^[[:space:]]*$/ { flush(); next }
            /^[[:space:]]*#/ { next }
            tolower($1) == "uris:" { $1 = ""; uris = $0 }
            tolower($1) == "suites:" { $1 = ""; suites = $0 }
            tolower($1) == "components:" { $1 = ""; components = $0 }
            tolower($1) == "signed-by:" { signed = $2 }
            tolower($1) == "enabled:" { enabled = tolower($2) }
            END { flush() }' "$file"
    done
}

# The machine's own Debian mirror for the archive `name` (debian or
# debian-security), as its Debian entries name it, else deb.debian.org. An
# entry is Debian's when its suite is a release name (bookworm,
# trixie-updates, ...), its components include main, and any Signed-By names
# Debian's archive keyring: a vendor's repository whose address also ends in
# /debian does not pass. Entries signed by that keyring come before those that
# name no key.
debian_mirror() {
    local name=$1 uri
    uri=$(apt_entries | awk -v name="$name" '
        $2 ~ /^[a-z]+(-updates|-security|-backports)?$/ && (" " $0 " ") ~ / main / &&
        ($3 == "-" || $3 ~ /debian-archive-keyring/) &&
        ((name == "debian-security") == ($2 ~ /-security$/)) {
            if ($3 != "-" && !signed) signed = $1
            if ($3 == "-" && !unsigned) unsigned = $1
        }
        END { print (signed ? signed : unsigned) }')
    uri=${uri%/}
    echo "${uri:-http://deb.debian.org/$name}"
}

# --- The build's own apt state ------------------------------------------------

archive_state=$dependency_cache/apt

archive_sources() {
    local suite mirror
    for suite in "${archive_suites[@]}"; do
        if [[ $suite == *-security ]]; then mirror=$(debian_mirror debian-security); else mirror=$(debian_mirror debian); fi
        printf 'deb [signed-by=%s] %s %s main\n' "$archive_keyring" "$mirror" "$suite"
        printf 'deb-src [signed-by=%s] %s %s main\n' "$archive_keyring" "$mirror" "$suite"
    done
}

# The configuration of the build's apt state, whole: apt reads it (APT_CONFIG)
# before anything else, and it points the configuration folder, the main file,
# the sources, the preferences and the keys into the state, so that none of
# the machine's apt configuration is read (no hook of its runs, no setting of
# its weakens the checks); only its proxies are carried over. Lists must be
# valid (Check-Valid-Until), so that a replayed old list is refused; the
# downloads run as apt's own sandbox user where the machine has it.
archive_apt_config() {
    local sandbox_user=root http_proxy='' https_proxy=''
    ! id _apt >/dev/null 2>&1 || sandbox_user=_apt
    eval "$(env -u APT_CONFIG apt-config shell http_proxy Acquire::http::Proxy https_proxy Acquire::https::Proxy 2>/dev/null)"
    cat <<EOF
Dir::Etc::Parts "$archive_state/apt.conf.d";
Dir::Etc::main "$archive_state/apt.conf.main";
Dir::Etc::SourceList "$archive_state/sources.list";
Dir::Etc::SourceParts "$archive_state/sources.list.d";
Dir::Etc::Preferences "$archive_state/preferences";
Dir::Etc::PreferencesParts "$archive_state/preferences.d";
Dir::Etc::Trusted "$archive_state/trusted.gpg";
Dir::Etc::TrustedParts "$archive_state/trusted.gpg.d";
Dir::State::Lists "$archive_state/lists";
Dir::State::status "$archive_state/status";
Dir::Cache "$archive_state/cache";
APT::Architecture "${archive_architectures[0]}";
APT::Architectures { $(printf '"%s"; ' "${archive_architectures[@]}")};
APT::Sandbox::User "$sandbox_user";
Acquire::Languages "none";
Acquire::Check-Valid-Until "true";
EOF
    [[ -z $http_proxy ]] || echo "Acquire::http::Proxy \"$http_proxy\";"
    [[ -z $https_proxy ]] || echo "Acquire::https::Proxy \"$https_proxy\";"
}

# Runs apt-cache or apt-get (the first argument) on the build's apt state,
# one at a time across builds.
archive_apt() {
    local tool=$1 lock status=0
    shift
    mkdir -p "$archive_state"/{apt.conf.d,sources.list.d,preferences.d,trusted.gpg.d}
    exec {lock}>"$archive_state/lock"
    flock "$lock"
    touch "$archive_state/apt.conf.main"
    archive_apt_config >"$archive_state/apt.conf"
    APT_CONFIG=$archive_state/apt.conf "$tool" "$@" || status=$?
    exec {lock}>&-
    return $status
}

# Makes the apt state and downloads the archive's lists when they are missing,
# or again with --refresh (once the lists are found to lack a version): once
# per process, since lists just downloaded are as new as the archive's.
archive_refreshed=false
archive_update() {
    local sources
    mkdir -p "$archive_state"/{sources.list.d,preferences.d,lists/partial,cache/archives/partial}
    touch "$archive_state/status" "$archive_state/preferences"
    sources=$(archive_sources)
    if [[ ${1:-} == --refresh ]]; then
        ! $archive_refreshed || return 0
    elif [[ -e $archive_state/updated && "$(cat "$archive_state/sources.list" 2>/dev/null)" == "$sources" ]]; then
        return 0
    fi
    echo "$sources" >"$archive_state/sources.list"
    echo "debian-archive: downloading the lists of ${archive_suites[*]} into $archive_state" >&2
    archive_apt apt-get update -qq >/dev/null || return 1
    touch "$archive_state/updated"
    archive_refreshed=true
}

# The versions of source package PACKAGE the archive offers, newest first, one
# "VERSION SUITE" a line; `binary PACKAGE ARCH` for a binary package.
archive_offers() {
    local kind=source package=$1 arch=
    if [[ $1 == binary ]]; then kind=binary package=$2 arch=$3; fi
    [[ $arch != all ]] || arch=
    archive_apt apt-cache madison "$package${arch:+:$arch}" 2>/dev/null | awk -F' [|] ' -v kind="$kind" '
        { gsub(/ /, "", $2); split($3, where, " "); split(where[2], suite, "/") }
        (kind == "source") == ($3 ~ / Sources$/) { print $2, suite[1] }' | sort -u -k1,1 -r -V
}

# --- The lock -----------------------------------------------------------------

# The lock's entry line of source package PACKAGE, or of `binary PACKAGE ARCH`
# (an architecture-independent package's entry serves every ARCH):
# "KIND PACKAGE VERSION SUITE [ARCH]".
lock_entry() {
    local kind=source package=$1 arch=
    if [[ $1 == binary ]]; then kind=binary package=$2 arch=$3; fi
    awk -v kind="$kind" -v package="$package" -v arch="$arch" \
        '$1 == kind && $2 == package && (kind == "source" || $5 == arch || $5 == "all") { print; exit }' "$lock_file"
}

# The architecture of binary package PACKAGE's newest version: "all" or the
# machine's.
archive_architecture() {
    archive_apt apt-cache show "$1" 2>/dev/null | awk '/^Architecture: / && !seen++ { print $2 }'
}

# The files of that entry, "SHA256  FILE" a line.
lock_files() {
    local entry
    entry=$(lock_entry "$@")
    awk -v entry="$entry" '
        /^[^ ]/ { inside = ($0 == entry); next }
        inside && /^ +[0-9a-f]+  / { sub(/^ +/, ""); print }' "$lock_file"
}

# Fails, naming the file, unless every file that LISTING ("SHA256  FILE"
# lines) names is in FOLDER with that checksum and FOLDER holds nothing else.
check_files() {
    local folder=$1 listing=$2 sum file
    while read -r sum file; do
        [[ -f $folder/$file ]] || { echo "$file is missing from the download" >&2; return 1; }
        [[ $(sha256sum <"$folder/$file" | cut -d' ' -f1) == "$sum" ]] ||
            { echo "$file: its SHA-256 differs from packaging/dependencies.lock" >&2; return 1; }
    done <<<"$listing"
    for file in "$folder"/*; do
        cut -d' ' -f3 <<<"$listing" | grep -qxF "$(basename "$file")" ||
            { echo "$(basename "$file") was downloaded but is not in packaging/dependencies.lock" >&2; return 1; }
    done
}

# The archive's own SHA-256 of every file of source package PACKAGE=VERSION,
# the .dsc first, as the lock lists them.
archive_source_files() {
    archive_apt apt-cache showsrc --only-source "${1%%=*}" 2>/dev/null | awk -v version="${1#*=}" '
        /^Version: / { right = ($2 == version) }
        # The first stanza of the version: a version in two suites has two.
        /^[A-Z]/ { if (in_sums) taken = 1; in_sums = !taken && right && /^Checksums-Sha256:/; next }
        in_sums && /^ / { if ($3 ~ /\.dsc$/) print $1 "  " $3; else rest = rest $1 "  " $3 "\n" }
        END { printf "%s", rest }'
}

# Says that WHAT ("PACKAGE VERSION", with "(ARCH)" for a binary) of the lock
# is no longer in the archive, which offers OFFERED; succeeds, saying that
# OFFERED is taken instead, only with FETCHBENCH_UNLOCKED=1 and a version
# offered.
may_take_unlocked() {
    local what=$1 offered=$2
    echo "$what of packaging/dependencies.lock is no longer in the archive, which offers ${offered:-no version of it}." >&2
    if [[ ${FETCHBENCH_UNLOCKED:-} != 1 || -z $offered ]]; then
        echo "run scripts/update-dependencies.sh to lock what the archive offers, or set FETCHBENCH_UNLOCKED=1 to take $offered unlocked" >&2
        return 1
    fi
    echo "FETCHBENCH_UNLOCKED=1: taking ${what%% *} $offered, which the lock does not name" >&2
}

# The version of source package PACKAGE to build and the files it has
# (build_versions and build_listings), decided once per run:
# the locked version while FETCHBENCH_SOURCES or the archive has it;
# otherwise, with FETCHBENCH_UNLOCKED=1, the version the archive offers.
declare -A build_versions=() build_listings=()
choose_version() {
    local package=$1 locked offered
    locked=$(lock_entry "$package" | cut -d' ' -f3)
    [[ -n $locked ]] || { echo "packaging/dependencies.lock names no source $package" >&2; exit 1; }
    if ! published_paths "$(lock_files "$package")" >/dev/null; then
        archive_update
        archive_offers "$package" | grep -q "^$locked " || archive_update --refresh
    fi
    if published_paths "$(lock_files "$package")" >/dev/null || archive_offers "$package" | grep -q "^$locked "; then
        build_versions[$package]=$locked
        build_listings[$package]=$(lock_files "$package")
        return 0
    fi
    offered=$(archive_offers "$package" | sed -n 1p | cut -d' ' -f1)
    may_take_unlocked "$package $locked" "$offered" || exit 1
    build_versions[$package]=$offered
    build_listings[$package]=$(archive_source_files "$package=$offered")
}

# The archive's own SHA-256 and file name of binary package PACKAGE for ARCH
# at VERSION, as the lock lists them.
archive_binary_file() {
    archive_apt apt-cache show "$1:$2=$3" 2>/dev/null | awk '
        /^$/ { if (file != "") taken = 1 }
        !taken && /^Filename: / { n = split($2, parts, "/"); file = parts[n] }
        !taken && /^SHA256: / { sum = $2 }
        END { print sum "  " file }'
}

# Runs `apt-get -qq ARGUMENTS` (a download) in FOLDER on the build's apt state;
# when it fails, the lists may be older than the archive: they are downloaded
# again once and it runs again.
archive_download() {
    local folder=$1
    shift
    archive_update
    (cd "$folder" && archive_apt apt-get -qq "$@" >/dev/null 2>&1) && return 0
    archive_update --refresh
    (cd "$folder" && archive_apt apt-get -qq "$@" >/dev/null 2>&1)
}

# Downloads the Debian source files of PACKAGE=VERSION into FOLDER (new or
# empty), which apt checks against the archive's signed lists.
download_source() {
    mkdir -p "$2"
    archive_download "$2" source --download-only --only-source "$1"
}

# The .deb of binary package PACKAGE for ARCH, checked against the lock, in
# FOLDER (kept there for later builds, checked again each time): its path is
# printed. It comes from FETCHBENCH_SOURCES when that holds it, else from the
# archive. When the archive no longer has the locked version, FETCHBENCH_UNLOCKED=1
# takes the version it offers, checked against the archive's signed lists (the
# .deb's own fields then show that the lock does not name it); without it,
# that fails.
download_locked_binary() {
    local package=$1 folder=$3 entry version arch listing file scratch offered
    entry=$(lock_entry binary "$package" "$2")
    [[ -n $entry ]] || { echo "packaging/dependencies.lock has no binary $package for $2" >&2; return 1; }
    version=$(cut -d' ' -f3 <<<"$entry")
    arch=$(cut -d' ' -f5 <<<"$entry")  # "all" for a package of every architecture
    listing=$(lock_files binary "$package" "$arch")
    file=$(cut -d' ' -f3 <<<"$listing")
    if [[ -f $folder/$file && $(sha256sum <"$folder/$file" | cut -d' ' -f1) == "$(cut -d' ' -f1 <<<"$listing")" ]]; then
        echo "$folder/$file"
        return 0
    fi
    mkdir -p "$folder"
    scratch=$(mktemp -d "$folder/download.XXXXXX")
    if ! take_published_files "$listing" "$scratch" && ! archive_download "$scratch" download "$package:$arch=$version"; then
        rm -rf "$scratch"
        offered=$(archive_offers binary "$package" "$arch" | sed -n 1p | cut -d' ' -f1)
        may_take_unlocked "$package $version ($arch)" "$offered" || return 1
        version=$offered
        listing=$(archive_binary_file "$package" "$arch" "$version")
        file=$(cut -d' ' -f3 <<<"$listing")
        scratch=$(mktemp -d "$folder/download.XXXXXX")
        archive_download "$scratch" download "$package:$arch=$version" || { rm -rf "$scratch"; return 1; }
    fi
    # apt escapes an epoch's colon in the name; the lock keeps the archive's.
    [[ -e $scratch/$file ]] || mv "$scratch"/*.deb "$scratch/$file"
    check_files "$scratch" "$listing" || { rm -rf "$scratch"; return 1; }
    mv "$scratch/$file" "$folder/"
    rm -rf "$scratch"
    echo "$folder/$file"
}

# --- Locked files published with a release --------------------------------------

# The folder of FETCHBENCH_SOURCES (which is set): itself, or a tar's contents,
# unpacked once into the cache under the tar's SHA-256 (every file taken from
# it is checked against the lock all the same).
published_folder() {
    local sources=$FETCHBENCH_SOURCES folder unpacking
    if [[ -d $sources ]]; then
        realpath -- "$sources"
        return 0
    fi
    [[ -f $sources ]] || { echo "FETCHBENCH_SOURCES=$sources is neither a folder nor a file" >&2; return 1; }
    folder=$dependency_cache/published/$(sha256sum <"$sources" | cut -c1-16)
    if [[ ! -d $folder ]]; then
        mkdir -p "$dependency_cache/published"
        unpacking=$(mktemp -d "$folder.XXXXXX")
        tar -xf "$sources" -C "$unpacking" ||
            { rm -rf "$unpacking"; echo "FETCHBENCH_SOURCES=$sources cannot be unpacked" >&2; return 1; }
        mv -T "$unpacking" "$folder" 2>/dev/null || rm -rf "$unpacking"
    fi
    echo "$folder"
}

# Worked out once, when this file is sourced: a FETCHBENCH_SOURCES that cannot
# be read stops the build here instead of falling back to the archive.
published_root=
if [[ -n ${FETCHBENCH_SOURCES:-} ]]; then
    published_root=$(published_folder) || exit 2
fi

# The paths in FETCHBENCH_SOURCES (in any of its folders) of the files that
# LISTING ("SHA256  FILE" lines) names, one a line, each with that checksum;
# fails unless it holds every one.
published_paths() {
    local listing=$1 published=$published_root sum file candidate found
    [[ -n $published ]] || return 1
    while read -r sum file; do
        found=
        while IFS= read -r candidate; do
            if [[ $(sha256sum <"$candidate" | cut -d' ' -f1) == "$sum" ]]; then found=$candidate; break; fi
        done < <(find "$published" -type f -name "$file")
        [[ -n $found ]] || return 1
        echo "$found"
    done <<<"$listing"
}

# Copies the files that LISTING names from FETCHBENCH_SOURCES into FOLDER;
# fails, copying nothing, unless it holds them all.
take_published_files() {
    local listing=$1 folder=$2 paths
    paths=$(published_paths "$listing") || return 1
    mkdir -p "$folder"
    xargs -r -d '\n' cp -t "$folder" -- <<<"$paths"
}

# --- Built cache folders --------------------------------------------------------

# Each built folder of the cache holds the SHA-256 of every file in it,
# written when it was built.
cache_manifest=files.sha256

cache_folder_files() {
    (cd "$1" && find . -path "./$cache_manifest" -prune -o \( -type f -o -type l \) -printf '%P\n' | LC_ALL=C sort)
}

write_cache_manifest() {
    (cd "$1" && cache_folder_files . | xargs -r -d '\n' sha256sum >"$cache_manifest")
}

# Fails, naming the file and how to build the folder anew, unless every file
# of cache folder PREFIX is as its manifest says, nothing is there that the
# manifest lacks, its source-files/ are those of its source-files.sha256, and
# those are the lock's wherever it built a locked version.
check_cache_folder() {
    local prefix=$1 rebuild file package version locked
    rebuild="remove $1 and build again to make it anew"
    [[ -f $prefix/$cache_manifest ]] || { echo "$prefix has no $cache_manifest; $rebuild" >&2; return 1; }
    # Each finds the first file at fault, or none (sed reads all its input).
    file=$(LC_ALL=C comm -13 <(cut -d' ' -f3- "$prefix/$cache_manifest") <(cache_folder_files "$prefix") | sed -n 1p)
    [[ -z $file ]] || { echo "$prefix/$file is not in its $cache_manifest; $rebuild" >&2; return 1; }
    file=$(cd "$prefix" && { sha256sum --quiet -c "$cache_manifest" 2>/dev/null || true; } | sed -n 's/: FAILED.*$//p' | sed -n 1p)
    [[ -z $file ]] || { echo "$prefix/$file differs from its $cache_manifest; $rebuild" >&2; return 1; }
    check_files "$prefix/source-files" "$(cat "$prefix/source-files.sha256")" ||
        { echo "$prefix/source-files: $rebuild" >&2; return 1; }
    # The version built, and gnulib's where it was bootstrapped with it.
    while read -r package version; do
        locked=$(lock_entry "$package" | cut -d' ' -f3)
        [[ $version == "$locked" ]] || continue
        file=$(lock_files "$package" | { grep -Fvx -f "$prefix/source-files.sha256" || true; } | sed -n 1p | cut -d' ' -f3)
        [[ -z $file ]] ||
            { echo "$prefix: $file of $package $version is not as packaging/dependencies.lock names it; $rebuild" >&2; return 1; }
    done < <(cat "$prefix/built-version" "$prefix/bootstrapped-with" 2>/dev/null)
}
