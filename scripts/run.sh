#!/usr/bin/env bash
# Builds fetchbench and measures URL. Without a URL, measures a small local
# demo server, so the tool can be seen working without internet access.
# Usage: scripts/run.sh [URL]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh >/dev/null

if [[ $# -gt 0 ]]; then
    exec build/fetchbench "$@"
fi

command -v node >/dev/null || { echo "the demo server needs Node.js (apt-get install nodejs)" >&2; exit 1; }
port_file=$(mktemp)
node scripts/demo-server.mjs "$port_file" &
server=$!
trap 'kill $server 2>/dev/null; rm -f "$port_file"' EXIT
for _ in $(seq 50); do
    [[ -s "$port_file" ]] && break
    sleep 0.1
done
url="http://127.0.0.1:$(cat "$port_file")/"
echo "fetchbench $url"
build/fetchbench "$url"
