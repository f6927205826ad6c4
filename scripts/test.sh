#!/usr/bin/env bash
# The whole test suite, as CI runs it (as root). Each step is one row of the
# matrix: the style checks fail in seconds and end the run; every other step
# runs whatever failed before it, and any failure fails the command. The test
# runs are CMake presets (CMakePresets.json; CTest labels in
# cmake/test-suites.cmake); the scripts around them install what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
(( EUID == 0 )) || { echo "test: needs root (installs packages, private network namespaces, installs the .deb)" >&2; exit 1; }

scripts/check-style.sh                 # clang-format, shellcheck, clang-tidy (the lint preset)
scripts/setup.sh --test                # the release preset, unit tests included

status=0
ctest --preset release || status=1     # g++ Release on the system's libraries: unit, integration
# The portable binary links the exe's libraries instead of the system's, and
# every integration suite leans on one of them (TLS, HTTP/2, gzip, IDNA).
{ scripts/build-portable.sh && ctest --preset portable; } || status=1
scripts/test-hardened.sh || status=1   # sanitize (asserts on): unit, integration; fuzz-seeds; timed fuzzing
scripts/test-windows.sh || status=1    # windows under wine: unit, integration, tests/windows
scripts/test-package.sh || status=1    # the .deb here and in Debian 13, the tarball, the zip, SBOMs
scripts/check-reproducible.sh || status=1  # two release builds, the same bytes
exit $status
