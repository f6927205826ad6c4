#!/usr/bin/env bash
# The Windows half of the test suite: cross-builds build-windows/fetchbench.exe
# and the unit tests, prepares a wine prefix and its wineserver, and runs the
# windows test preset under wine: the unit tests, the integration suites with
# the exe in place of the Linux binary, and tests/windows/.
# FETCHBENCH_SKIP_WINDOWS=1 skips it all, for quick local runs.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ "${FETCHBENCH_SKIP_WINDOWS:-}" == 1 ]]; then
    echo "test-windows: skipped (FETCHBENCH_SKIP_WINDOWS=1)"
    exit 0
fi
scripts/build-windows.sh --test

export WINEPREFIX=${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/fetchbench-wine}
export WINEDEBUG=-all

# A prefix of its own, made once (the first start of wine takes seconds), and
# one wineserver for every run, so that each run starts in a fraction of a second.
if [[ ! -e "$WINEPREFIX/system.reg" ]]; then
    echo "test-windows: preparing the wine prefix $WINEPREFIX"
    # wine makes the prefix but not the folders above it.
    mkdir -p "$(dirname "$WINEPREFIX")"
    /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1
    /usr/lib/wine/wineserver -w
fi
if ! /usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1; then
    echo "test-windows: no wineserver could be started for $WINEPREFIX (is another run using that prefix?)" >&2
    exit 1
fi
# The first program started also starts wine's services, which live as long as
# the server: they must not hold a test's pipes open, so they start here.
/usr/lib/wine/wine64 build-windows/fetchbench.exe </dev/null >/dev/null 2>&1 || true
# Runs in a private network namespace get prefixes and servers of their own
# (see the wrapper), ended here too.
export FETCHBENCH_WINE_NETNS
FETCHBENCH_WINE_NETNS=$(stat -L -c %i /proc/self/ns/net)
# shellcheck disable=SC2317 # run by the trap
stop_wine() {
    /usr/lib/wine/wineserver -k 2>/dev/null || true
    local private
    for private in "${TMPDIR:-/tmp}"/fetchbench-wine-net-*; do
        [[ -d "$private" ]] || continue
        WINEPREFIX=$private /usr/lib/wine/wineserver -k 2>/dev/null || true
        rm -rf "$private"
    done
}
trap stop_wine EXIT
trap 'exit 130' INT TERM

ctest --preset windows
