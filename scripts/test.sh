#!/usr/bin/env bash
# The whole test suite. Installs what is missing, checks the code style first
# (it fails in seconds), builds, runs the unit tests and the integration tests
# (which drive build/fetchbench against servers and proxies on loopback), the
# same suites with the portable binary, the hardened checks, the Windows build
# under wine, the packages, and two builds of the release that must give the
# same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/check-style.sh
scripts/setup.sh --test

status=0
(cd build && ctest --output-on-failure -j2) || status=1
FETCHBENCH="$PWD/build/fetchbench" node --test --test-concurrency=1 tests/integration/ || status=1
# The portable binary links the exe's libraries instead of the system's, and
# every suite leans on one of them (TLS, HTTP/2, gzip, international names).
if scripts/build-portable.sh; then
    FETCHBENCH="$PWD/build-portable/fetchbench" node --test --test-concurrency=1 tests/integration/ || status=1
else
    status=1
fi
scripts/test-hardened.sh || status=1
scripts/test-windows.sh || status=1
scripts/test-package.sh || status=1
scripts/check-reproducible.sh || status=1
exit $status
