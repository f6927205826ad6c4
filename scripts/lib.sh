# shellcheck shell=bash disable=SC2034 # the package lists are read by the scripts that source this
# Shared by the scripts (sourced, not run): installing what is missing with
# apt-get, the packages each script needs, and the start of the demo server.

# Builds run with as many jobs as the machine has cores: the presets' Ninja
# does so by itself; this is for the libraries' own builds.
CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CMAKE_BUILD_PARALLEL_LEVEL

# The packages of each task. scripts/fresh-machine-check.sh reads these lists
# too, to take away what the scripts install.
build_packages=(cmake ninja-build g++ pkg-config libssl-dev libnghttp2-dev zlib1g-dev libidn2-dev)
# scripts/run.sh's demo server.
demo_packages=(nodejs)
test_packages=(libgtest-dev libgmock-dev nodejs openssl tinyproxy microsocks util-linux iproute2)
hardened_packages=(clang-14 libclang-rt-14-dev clang-format-14 clang-tidy-14)
style_packages=(shellcheck)
windows_packages=(cmake ninja-build make perl pkg-config dpkg-dev g++-mingw-w64-x86-64-posix)
portable_packages=(cmake ninja-build g++ make perl pkg-config dpkg-dev)
aarch64_packages=(cmake ninja-build make perl pkg-config dpkg-dev gcc-aarch64-linux-gnu g++-aarch64-linux-gnu libc6-dev-arm64-cross)
# The arm64 build's unit tests (GoogleTest's source, cross-built) and every
# arm64 program run under qemu-user.
aarch64_test_packages=(qemu-user googletest)
# Every bundled library's build: Debian's archive keyring for the build's own
# apt state, and what a source needs that comes without its generated build
# system (gnulib's bootstrap: git, the autotools, gperf, gengetopt).
library_packages=(debian-archive-keyring git autoconf automake libtool autopoint gperf gengetopt)
windows_test_packages=(wine64 googletest)
package_packages=(dpkg-dev file lintian man-db zip nodejs)
package_test_packages=(debootstrap)
# The container image's checks: skopeo inspects the archive, podman loads it,
# umoci unpacks it.
image_test_packages=(skopeo umoci podman)
# Only when two builds differ, to name the difference.
reproducible_packages=(diffoscope-minimal)
# The benchmark (bench/run.sh): the server (any nginx serves; nginx-light where
# none is installed), the other clients, its bodies and its counts.
bench_packages=(nginx-light curl nghttp2-client openssl python3 gzip strace valgrind)
# What a new machine of ours already has of the packages above: the base
# image's toolchain (scripts/fresh-machine-check.sh takes away all the rest).
base_image_packages=(cmake g++ make perl dpkg-dev file man-db util-linux iproute2 openssl nodejs git
    debian-archive-keyring clang-14 clang-format-14 clang-tidy-14 googletest python3 curl strace valgrind)

# Every package of the lists above, once each.
every_listed_package() {
    printf '%s\n' "${build_packages[@]}" "${demo_packages[@]}" "${test_packages[@]}" "${hardened_packages[@]}" \
        "${style_packages[@]}" "${windows_packages[@]}" "${portable_packages[@]}" "${aarch64_packages[@]}" "${aarch64_test_packages[@]}" \
        "${library_packages[@]}" "${windows_test_packages[@]}" "${package_packages[@]}" \
        "${package_test_packages[@]}" "${image_test_packages[@]}" "${reproducible_packages[@]}" \
        "${bench_packages[@]}" | sort -u
}

# apt-get update is needed when no update has run since the machine's sources
# last changed: the hash of the sources is kept beside the time of each update.
apt_sources_stamp=/var/lib/fetchbench/apt-sources.sha256

apt_sources_hash() {
    # Some of these files do not exist on a given machine.
    { cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null || true; } |
        sha256sum | cut -d' ' -f1
}

# Runs apt-get update unless one already ran for the sources as they are now.
apt_update_if_stale() {
    local hash
    hash=$(apt_sources_hash)
    if [[ -r $apt_sources_stamp && "$(cat "$apt_sources_stamp")" == "$hash" ]] &&
        compgen -G '/var/lib/apt/lists/*_Packages*' >/dev/null; then
        return 0
    fi
    echo "apt-get update" >&2
    apt-get update -qq -o DPkg::Lock::Timeout=600
    mkdir -p "$(dirname "$apt_sources_stamp")"
    echo "$hash" >"$apt_sources_stamp"
}

package_installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

# Installs those of the named packages that are not installed. Node.js
# installed outside Debian's packages serves for nodejs.
install_missing() {
    local missing=() package
    for package in "$@"; do
        if [[ $package == nodejs ]] && command -v node >/dev/null; then
            continue
        fi
        package_installed "$package" || missing+=("$package")
    done
    (( ${#missing[@]} > 0 )) || return 0
    if (( EUID != 0 )); then
        echo "missing packages: ${missing[*]} (run as root to install them with apt-get)" >&2
        return 1
    fi
    echo "installing: ${missing[*]}" >&2
    apt_update_if_stale
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        -o DPkg::Lock::Timeout=600 "${missing[@]}" >/dev/null
}

# Starts scripts/demo-server.mjs (a page on 127.0.0.1, gone by itself after a
# minute) in the background and waits until it listens: PORT_FILE receives its
# port, demo_server_pid its process (for the caller to end) and
# demo_server_url its address. Fails when it does not start within 5 s.
start_demo_server() {
    local port_file=$1
    node scripts/demo-server.mjs "$port_file" &
    demo_server_pid=$!
    for _ in $(seq 50); do
        [[ -s $port_file ]] && break
        sleep 0.1
    done
    [[ -s $port_file ]] || { echo "the demo server did not start" >&2; return 1; }
    demo_server_url="http://127.0.0.1:$(cat "$port_file")/"
}

# Configures a preset, the arguments after its name passed to cmake. A build
# folder configured with another generator (before the presets used Ninja) is
# configured afresh.
configure_preset() {
    local preset=$1
    shift
    cmake --preset "$preset" "$@" >/dev/null 2>&1 || cmake --preset "$preset" --fresh "$@" >/dev/null
}

# Builds the bundled static libraries for TARGET (linux-x86_64,
# linux-aarch64, windows-x86_64) with scripts/build-dependencies.sh, which
# lists them in BUILD_DIR/dependencies.tsv (package, locked and built version,
# prefix), and exports their prefixes, which the presets on them read.
build_bundled_libraries() {
    local target=$1 build_dir=$2
    scripts/build-dependencies.sh "$target" "$build_dir"
    FETCHBENCH_DEPENDENCY_PREFIXES=$(cut -f4 "$build_dir/dependencies.tsv" | paste -sd';')
    export FETCHBENCH_DEPENDENCY_PREFIXES
}

# The version CMake sets (project() in CMakeLists.txt), as the release
# preset's CPack configuration in build/ holds it.
built_version() {
    sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' build/CPackConfig.cmake
}
