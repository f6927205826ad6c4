#!/usr/bin/env bash
# Builds build-portable/fetchbench, the Linux x86-64 program for any
# distribution with glibc 2.36 or later: linked statically with the same
# OpenSSL 3.5, zlib, nghttp2 and libidn2 as the Windows exe (built by
# scripts/build-dependencies.sh from Debian's source packages, once), and with
# the compiler's runtime and the C++ library; glibc stays shared. It is built
# against this machine's glibc, so it runs where that one or a newer one is.
# Usage: scripts/build-portable.sh
set -euo pipefail
cd "$(dirname "$0")/.."

log() { echo "build-portable: $*" >&2; }

# build-portable/dependencies.tsv: package, locked and built version, prefix.
scripts/build-dependencies.sh linux-x86_64 build-portable
# The portable preset reads the libraries' prefixes from the environment.
FETCHBENCH_DEPENDENCY_PREFIXES=$(cut -f4 build-portable/dependencies.tsv | paste -sd';')
export FETCHBENCH_DEPENDENCY_PREFIXES

cmake --preset portable >/dev/null
cmake --build --preset portable

# The shared libraries it needs must be glibc's alone.
glibc_libraries='^(libc|libm|libpthread|libdl|librt|ld-linux-x86-64)\.so\.[0-9]+$'
needed=$(readelf -d build-portable/fetchbench | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
unexpected=$(grep -Ev "$glibc_libraries" <<<"$needed" || true)
if [[ -n "$unexpected" ]]; then
    log "build-portable/fetchbench needs shared libraries other than glibc's: $unexpected"
    exit 1
fi
scripts/check-hardening.sh build-portable/fetchbench
log "built build-portable/fetchbench ($(cut -f1,3 build-portable/dependencies.tsv | tr '\t\n' ' ,' | sed 's/,$//; s/,/, /g'); needs $(paste -sd' ' <<<"$needed"))"
