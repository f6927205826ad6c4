#!/usr/bin/env bash
# Builds the packages and checks them: the .deb is installed with dpkg,
# fetchbench from PATH measures a local server, man finds its page, and dpkg
# removes it all again; the zip holds the exe that was tested under wine, the
# README and the licence notices.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/package.sh

fail() { echo "test-package: $*" >&2; exit 1; }
installed() { dpkg-query -W -f='${Status}' fetchbench 2>/dev/null | grep -q "install ok installed"; }

server=
port_file=$(mktemp)
finish() {
    [[ -z $server ]] || kill "$server" 2>/dev/null || true
    rm -f "$port_file"
    ! installed || dpkg -r fetchbench >/dev/null
}
trap finish EXIT

deb=$(echo dist/fetchbench_*_amd64.deb)
dpkg -i "$deb" >/dev/null
[[ $(command -v fetchbench) == /usr/bin/fetchbench ]] || fail "fetchbench is not on PATH after dpkg -i"
man -w fetchbench >/dev/null || fail "man does not find fetchbench's page"

node scripts/demo-server.mjs "$port_file" &
server=$!
for _ in $(seq 50); do
    [[ -s "$port_file" ]] && break
    sleep 0.1
done
output=$(fetchbench "http://127.0.0.1:$(cat "$port_file")/")
grep -qx 'Requests: 20' <<<"$output" && grep -q '^Total: ' <<<"$output" && grep -q '^Avg: ' <<<"$output" ||
    fail "unexpected output: $output"

dpkg -r fetchbench >/dev/null
! installed || fail "fetchbench is still installed after dpkg -r"
for path in /usr/bin/fetchbench /usr/share/man/man1/fetchbench.1.gz /usr/share/doc/fetchbench; do
    [[ ! -e $path ]] || fail "$path is left after dpkg -r"
done
echo "test-package: $deb installs, runs, has its man page and removes cleanly"

if [[ "${FETCHBENCH_SKIP_WINDOWS:-}" != 1 ]]; then
    zip=$(echo dist/fetchbench-*-windows-x86_64.zip)
    contents=$(cmake -E tar tf "$zip")
    name=$(basename "$zip" .zip)
    for entry in fetchbench.exe README.txt licenses/openssl/ licenses/zlib/ licenses/nghttp2/ licenses/libidn2/; do
        grep -q "^$name/$entry" <<<"$contents" || fail "$zip lacks $entry"
    done
    unpacked=$(mktemp -d)
    (cd "$unpacked" && cmake -E tar xf "$OLDPWD/$zip")
    cmp -s "$unpacked/$name/fetchbench.exe" build-windows/fetchbench.exe || fail "$zip holds another exe than the one tested"
    rm -rf "$unpacked"
    echo "test-package: $zip holds the tested exe, the README and the licence notices"
fi
(cd dist && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match dist/"
