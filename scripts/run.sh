#!/usr/bin/env bash
# Builds fetchbench and measures URL. Without a URL, measures a small local
# demo server, so the tool can be seen working without internet access.
# Usage: scripts/run.sh [URL]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
scripts/setup.sh >/dev/null

if [[ $# -gt 0 ]]; then
    exec build/fetchbench "$@"
fi

install_missing "${demo_packages[@]}"
port_file=$(mktemp)
demo_server_pid=
trap '[[ -z $demo_server_pid ]] || kill "$demo_server_pid" 2>/dev/null; rm -f "$port_file"' EXIT
start_demo_server "$port_file"
echo "fetchbench $demo_server_url"
build/fetchbench "$demo_server_url"
