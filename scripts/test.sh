#!/usr/bin/env bash
# Installs what is missing, builds, and runs the unit tests and the integration
# tests (which drive build/fetchbench against servers and proxies on loopback).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --test

status=0
(cd build && ctest --output-on-failure -j2) || status=1
FETCHBENCH="$PWD/build/fetchbench" node --test --test-concurrency=1 tests/integration/ || status=1
scripts/test-hardened.sh || status=1
bash scripts/test-windows.sh || status=1
exit $status
