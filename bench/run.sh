#!/usr/bin/env bash
# Benchmark: fetchbench beside a raw-socket client (bench/raw_client.cpp), curl
# and h2load, all fetching the same bodies twenty times from a private nginx on
# loopback, in interleaved rounds. Prints medians, ratios, fetchbench's peak RSS,
# the system calls per request with connection set-up aside (counted with
# strace in runs of their own, apart from the timed ones), the instructions per
# reused GET of small plain-http bodies (callgrind), and the start-up of a
# plain-http run with the system's trusted roots beside curl's for one GET.
# Usage: bench/run.sh [--quick]      (--quick: 3 rounds instead of 7)
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=7
large_rounds=3 # the 64 MiB cases move 1.25 GiB per client per round
case "${1:-}" in
    "") ;;
    --quick) rounds=3 large_rounds=3 ;;
    *) echo "usage: bench/run.sh [--quick]" >&2; exit 2 ;;
esac

die() { echo "bench: $*" >&2; exit 1; }

# --- Tools: install only what is missing, build only what is not built.

source scripts/lib.sh
packages=()
for package in "${bench_packages[@]}"; do
    # Any nginx serves.
    [[ $package == nginx-light ]] && command -v nginx >/dev/null && continue
    packages+=("$package")
done
install_missing "${packages[@]}"
[[ -x build/fetchbench ]] || scripts/setup.sh >/dev/null
# The reference client and the process timer, with the project's compiler and flags.
cmake --build --preset release --target raw_client time_process >/dev/null

tools=build/bench
fetchbench=$PWD/build/fetchbench
raw_client=$PWD/$tools/raw_client
time_process=$PWD/$tools/time_process

# --- Server: nginx as a child, with its own prefix, config, logs and bodies.

dir=$(mktemp -d /tmp/fetchbench-bench.XXXXXX)
nginx_pid=
stop() {
    if [[ -n $nginx_pid ]]; then
        kill "$nginx_pid" 2>/dev/null || true
        wait "$nginx_pid" 2>/dev/null || true
    fi
    rm -rf "$dir"
}
trap stop EXIT
trap 'exit 130' INT TERM

www=$dir/www
mkdir -p "$www/gz" "$dir/temp"
: >"$www/empty"
printf 'hello\n' >"$www/tiny"
head -c 1K /dev/urandom >"$www/1k"
head -c 1M /dev/urandom >"$www/1m"
head -c 64M /dev/urandom >"$www/64m"
# 8 MiB of log-like text (it compresses about tenfold), stored only gzipped.
python3 - "$www/gz/text.txt" <<'EOF'
import sys
size = 8 * 1024 * 1024
with open(sys.argv[1], "w") as out:
    written, i = 0, 0
    while written < size:
        line = f"{i:08d} GET /catalog/{i % 977}/item?id={i * 7919 % 100003} 200 {i * 31 % 65536} bytes\n"
        line = line[: size - written]
        out.write(line)
        written += len(line)
        i += 1
EOF
gzip -6 -n "$www/gz/text.txt"

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -subj /CN=127.0.0.1 -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" \
    -keyout "$dir/key.pem" -out "$dir/cert.pem" 2>/dev/null

# The last port is left closed: a first GET refused there is the start-up
# that the instruction counts take away.
read -r http_port close_port tls_port h2_port refused_port < <(python3 -c '
import socket
probes = [socket.socket() for _ in range(5)]
for probe in probes:
    probe.bind(("127.0.0.1", 0))
print(*(probe.getsockname()[1] for probe in probes))')

nginx_version=$(nginx -v 2>&1 | sed 's|.*nginx/||')
# "http2 on;" replaced the listen parameter in nginx 1.25.1.
if [[ $(printf '%s\n' 1.25.1 "$nginx_version" | sort -V | head -1) == 1.25.1 ]]; then
    h2_listen="listen 127.0.0.1:$h2_port ssl; http2 on;"
else
    h2_listen="listen 127.0.0.1:$h2_port ssl http2;"
fi
if nginx -V 2>&1 | grep -q http_gzip_static_module; then
    # "always": the .gz file goes out as it is, whatever the client accepts.
    gzip_location="location /gz/ { gzip_static always; }"
else
    gzip_location="location = /gz/text.txt { alias $www/gz/text.txt.gz; add_header Content-Encoding gzip; }"
fi
user_line=
if [[ $EUID -eq 0 ]]; then user_line="user root root;"; fi

cat >"$dir/nginx.conf" <<EOF
$user_line
daemon off;
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 64; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    tcp_nodelay on;
    keepalive_requests 100000;
    keepalive_timeout 60s;
    client_body_temp_path $dir/temp/body;
    proxy_temp_path $dir/temp/proxy;
    fastcgi_temp_path $dir/temp/fastcgi;
    uwsgi_temp_path $dir/temp/uwsgi;
    scgi_temp_path $dir/temp/scgi;
    types { text/plain txt; }
    default_type application/octet-stream;
    root $www;
    ssl_certificate $dir/cert.pem;
    ssl_certificate_key $dir/key.pem;
    ssl_protocols TLSv1.2 TLSv1.3;

    server { listen 127.0.0.1:$http_port; $gzip_location }
    # Every response says "Connection: close".
    server { listen 127.0.0.1:$close_port; keepalive_timeout 0; }
    server { listen 127.0.0.1:$tls_port ssl; $gzip_location }
    server { $h2_listen $gzip_location }
}
EOF

nginx -p "$dir/" -c "$dir/nginx.conf" 2>"$dir/nginx.stderr" &
nginx_pid=$!
for _ in $(seq 50); do
    curl -s -o /dev/null "http://127.0.0.1:$http_port/tiny" && break
    kill -0 "$nginx_pid" 2>/dev/null || die "nginx did not start: $(cat "$dir/nginx.stderr" "$dir/error.log" 2>/dev/null)"
    sleep 0.1
done

# --- Measuring.

# Nanoseconds in a duration text: fetchbench's ("950ns", "812µs", "1.234567ms",
# "1.5s", "1m30.5s", "2h0m1s") and h2load's ("12.34us").
duration_ns() {
    local text=$1 total=0 whole fraction unit scale
    [[ -n $text ]] || return 1
    while [[ -n $text ]]; do
        # A unit ends the text or is followed by the next number, so "ms" is never "m" then "s".
        [[ $text =~ ^([0-9]+)(\.([0-9]+))?(ns|µs|us|ms|s|m|h)([0-9].*)?$ ]] || return 1
        whole=${BASH_REMATCH[1]} fraction=${BASH_REMATCH[3]}000000000 unit=${BASH_REMATCH[4]}
        text=${BASH_REMATCH[5]}
        fraction=${fraction:0:9}
        case $unit in
            ns) scale=1 ;;
            µs | us) scale=1000 ;;
            ms) scale=1000000 ;;
            s) scale=1000000000 ;;
            m) scale=60000000000 ;;
            h) scale=3600000000000 ;;
        esac
        # The fraction is in billionths of the unit; order the operations so nothing overflows.
        total=$((total + 10#$whole * scale + (scale >= 1000000000
            ? 10#$fraction * (scale / 1000000000) : 10#$fraction * scale / 1000000000)))
    done
    echo "$total"
}

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

# One round of one client; each appends its figures to the case's lists.
run_fetchbench() {
    local output total
    output=$(SSL_CERT_FILE=$dir/cert.pem "$time_process" "$fetchbench" "$url") || die "fetchbench failed on $url"
    [[ $output == *"Requests: 20"* ]] || die "fetchbench printed no report for $url: $output"
    total=$(duration_ns "$(sed -n 's/^Total: //p' <<<"$output")") || die "unreadable total in: $output"
    fetchbench_totals+=("$total")
    fetchbench_process+=("$(sed -n 's/^elapsed_ns //p' <<<"$output")")
    fetchbench_rss+=("$(sed -n 's/^maxrss_kib //p' <<<"$output")")
}
run_raw() {
    local total
    total=$("$raw_client" 127.0.0.1 "$port" "$path" 20) || die "raw_client failed on $url"
    raw_totals+=("$total")
}
run_curl() {
    local args=(-s --fail --cacert "$dir/cert.pem") output i
    case $protocol in
        h2) args+=(--http2) ;;
        *) args+=(--http1.1) ;;
    esac
    # Inflate the gzip body like fetchbench does.
    [[ $path == /gz/* ]] && args+=(--compressed)
    for ((i = 0; i < 20; i++)); do args+=(-o /dev/null "$url"); done
    output=$("$time_process" curl "${args[@]}") || die "curl failed on $url"
    curl_process+=("$(sed -n 's/^elapsed_ns //p' <<<"$output")")
}
run_h2load() {
    local output finished total
    output=$(h2load -n 20 -c 1 -m 1 "$url" 2>&1) || die "h2load failed on $url"
    [[ $output == *"20 succeeded"* ]] || die "h2load did not complete 20 requests: $output"
    finished=$(sed -n 's/^finished in \([^,]*\),.*/\1/p' <<<"$output")
    total=$(duration_ns "$finished") || die "unreadable h2load time: $finished"
    h2load_totals+=("$total")
}

# System calls per request with connection set-up aside, from an strace log of
# one untimed run with a stack trace for every call (-k). Counted: the calls
# made from the client's main loop, less those made while opening connections
# (fetchbench's Connector::connect, the raw client's connect_to: lookups,
# sockets, options, TLS handshakes, the HTTP/2 preface), the set-up before the
# clock, the report and the exit; the sum is spread over the 20 requests. On a
# kept-alive connection this is what one reused request costs.
syscalls_per_request() {
    local client=$1 log=$dir/strace.log
    case $client in
        fetchbench) SSL_CERT_FILE=$dir/cert.pem strace -f -k -qq -o "$log" "$fetchbench" "$url" >/dev/null ;;
        raw) strace -f -k -qq -o "$log" "$raw_client" 127.0.0.1 "$port" "$path" 20 >/dev/null ;;
    esac || die "$client failed under strace on $url"
    awk '
        function settle() {
            # The loop starts with the first request: the first GET, or the first send.
            if (frames ~ /Client::get/ || call ~ /^sendto\(/) looping = 1
            if (looping && call != "" && frames ~ /\(main\+/ &&
                frames !~ /Connector::connect|connect_to|write_summary_report/ && call !~ /^(exit_group|[a-z0-9_]+\(1,)/) calls++
            call = ""; frames = ""
        }
        /^[0-9]+ +[a-z_0-9]+\(/ { settle(); sub(/^[0-9]+ +/, ""); call = $0; next }
        /^ > / { frames = frames $0; next }
        END { settle(); printf "%.1f", calls / 20 }' "$log"
}

# The instructions a command runs inside main, by callgrind: the median of
# three counts, since one now and then differs by a few thousand in start-up.
count_instructions() {
    local out=$dir/callgrind.out counts=() i
    for i in 1 2 3; do
        valgrind --tool=callgrind --toggle-collect=main --callgrind-out-file="$out" "$@" >/dev/null 2>&1 || true
        counts+=("$(sed -n 's/^summary: //p' "$out")")
    done
    median "${counts[@]}"
}
# Instructions per reused GET: a run of 20 GETs on one kept-alive connection
# less a run whose first GET is refused (so start-up and set-up cancel out),
# over 20. Unlike times, the counts do not move between runs.
instructions_per_get() {
    local client=$1 run refused
    case $client in
        fetchbench)
            run=$(SSL_CERT_FILE=$dir/cert.pem count_instructions "$fetchbench" "$url")
            refused=$(SSL_CERT_FILE=$dir/cert.pem count_instructions "$fetchbench" "http://127.0.0.1:$refused_port$path")
            ;;
        raw)
            run=$(count_instructions "$raw_client" 127.0.0.1 "$port" "$path" 20)
            refused=$(count_instructions "$raw_client" 127.0.0.1 "$refused_port" "$path" 20)
            ;;
    esac
    [[ -n $run && -n $refused ]] || die "callgrind counted nothing for $client on $url"
    echo $(((run - refused) / 20))
}

# Fails loudly when the server does not serve a case as intended.
check_served() {
    local expected_size=$1 expected_version=$2 seen
    seen=$(curl -s --cacert "$dir/cert.pem" -o /dev/null -w '%{http_code} %{size_download} %{http_version}' "$url")
    [[ $seen == "200 $expected_size $expected_version" ]] ||
        die "$url: expected status 200, $expected_size bytes over HTTP/$expected_version, got: $seen"
}

# Cases: label, protocol (http, https for HTTP/1.1 over TLS, h2), path, body kind.
cases=(
    "http empty|http|/empty|small"
    "http tiny|http|/tiny|small"
    "http 1 KiB|http|/1k|small"
    "http close|close|/tiny|small"
    "http 1 MiB|http|/1m|large"
    "http 64 MiB|http|/64m|large"
    "http 8 MiB gzip|http|/gz/text.txt|gzip"
    "https/1.1 tiny|https|/tiny|small"
    "https/1.1 1 MiB|https|/1m|large"
    "h2 tiny|h2|/tiny|small"
    "h2 1 MiB|h2|/1m|large"
    "h2 64 MiB|h2|/64m|large"
)

ms() { awk -v ns="$1" 'BEGIN { printf "%.3f", ns / 1e6 }'; }
# "ratio" alone, or "ratio ok" / "ratio MISS" against a target.
ratio() {
    [[ -n $1 && -n $2 ]] || { echo "-"; return; }
    awk -v a="$1" -v b="$2" -v target="${3:-}" 'BEGIN {
        r = a / b; printf "%.2f", r
        if (target != "") printf (r <= target ? " ok" : " MISS")
    }'
}

echo "fetchbench benchmark: nginx $nginx_version on 127.0.0.1, $(nproc) cores, $rounds rounds ($large_rounds for 64 MiB), 20 GETs per run"
# Other work on the machine shows in the spread of the figures; say how busy it was.
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
rows=()
for entry in "${cases[@]}"; do
    IFS='|' read -r label protocol path kind <<<"$entry"
    case $protocol in
        http) port=$http_port scheme=http version=1.1 ;;
        close) port=$close_port scheme=http version=1.1 ;;
        https) port=$tls_port scheme=https version=1.1 ;;
        h2) port=$h2_port scheme=https version=2 ;;
    esac
    url="$scheme://127.0.0.1:$port$path"
    if [[ $kind == gzip ]]; then size=$(stat -c %s "$www/gz/text.txt.gz"); else size=$(stat -c %s "$www$path"); fi
    check_served "$size" "$version"

    fetchbench_totals=() fetchbench_process=() fetchbench_rss=() raw_totals=() curl_process=() h2load_totals=()
    n=$rounds
    if [[ $path == /64m ]]; then
        n=$large_rounds
    else
        run_fetchbench # a warm-up, not counted: too slow to repeat for the largest bodies
        fetchbench_totals=() fetchbench_process=() fetchbench_rss=()
    fi
    echo "  $label: $n rounds"
    for ((round = 0; round < n; round++)); do
        run_fetchbench
        if [[ $protocol == http || $protocol == close ]]; then run_raw; fi
        run_curl
        if [[ $protocol == h2 ]]; then run_h2load; fi
    done

    fb_median=$(median "${fetchbench_totals[@]}")
    process=$(median "${fetchbench_process[@]}")
    curl_median=$(median "${curl_process[@]}")
    raw='' raw_target='' h2load='' h2load_target=''
    if (( ${#raw_totals[@]} > 0 )); then raw=$(median "${raw_totals[@]}"); fi
    if (( ${#h2load_totals[@]} > 0 )); then h2load=$(median "${h2load_totals[@]}"); fi
    case $kind in
        small) raw_target=1.05 ;;
        large) raw_target=1.05 h2load_target=1.11 ;;
    esac
    rss=$(printf '%s\n' "${fetchbench_rss[@]}" | sort -n | tail -1)
    fb_calls=$(syscalls_per_request fetchbench) raw_calls=''
    if [[ $protocol == http || $protocol == close ]]; then raw_calls=$(syscalls_per_request raw); fi
    fb_instructions='' raw_instructions=''
    if [[ $protocol == http && ($path == /empty || $path == /1k) ]]; then
        fb_instructions=$(instructions_per_get fetchbench) raw_instructions=$(instructions_per_get raw)
    fi
    rows+=("$(printf '%-16s %11s %11s %-10s %11s %11s %-6s %11s %-10s %8s %7s %7s %8s %8s' "$label" \
        "$(ms "$fb_median")" "${raw:+$(ms "$raw")}" "$(ratio "$fb_median" "$raw" "$raw_target")" \
        "$(ms "$process")" "$(ms "$curl_median")" "$(ratio "$process" "$curl_median")" \
        "${h2load:+$(ms "$h2load")}" "$(ratio "$fb_median" "$h2load" "$h2load_target")" "$rss" \
        "$fb_calls" "${raw_calls:--}" "${fb_instructions:--}" "${raw_instructions:--}")")
done

# Start-up: a plain-http run (20 GETs of the tiny body) with the system's trusted
# roots, which it never needs, and with a one-certificate SSL_CERT_FILE, beside
# curl fetching the same URL once; whole processes, in interleaved rounds.
url="http://127.0.0.1:$http_port/tiny"
system_roots=() one_root=() curl_once=()
echo "  start-up: $rounds rounds"
for ((round = 0; round < rounds; round++)); do
    output=$(env -u SSL_CERT_FILE -u SSL_CERT_DIR "$time_process" "$fetchbench" "$url") || die "fetchbench failed on $url"
    system_roots+=("$(sed -n 's/^elapsed_ns //p' <<<"$output")")
    output=$(SSL_CERT_FILE=$dir/cert.pem "$time_process" "$fetchbench" "$url") || die "fetchbench failed on $url"
    one_root+=("$(sed -n 's/^elapsed_ns //p' <<<"$output")")
    output=$("$time_process" curl -s --fail -o /dev/null "$url") || die "curl failed on $url"
    curl_once+=("$(sed -n 's/^elapsed_ns //p' <<<"$output")")
done

echo
echo "Medians in milliseconds for 20 GETs."
printf '%-16s %11s %11s %-10s %11s %11s %-6s %11s %-10s %8s %7s %7s %8s %8s\n' case fetchbench raw fb/raw \
    "fb process" "curl proc" fb/curl h2load fb/h2load "RSS KiB" "fb sys" "raw sys" "fb instr" "raw instr"
printf '%s\n' "${rows[@]}"
echo
system_median=$(median "${system_roots[@]}") curl_once_median=$(median "${curl_once[@]}")
echo "Start-up, whole processes (medians, ms): fetchbench, 20 GETs of http tiny, with the system's roots" \
    "$(ms "$system_median"), with a one-certificate SSL_CERT_FILE $(ms "$(median "${one_root[@]}")");" \
    "curl, one GET $(ms "$curl_once_median"); system roots / curl $(ratio "$system_median" "$curl_once_median" 1.0)"
cat <<'EOF'

fetchbench and raw: each client's own total, from before the connect to after the last body.
fb process and curl proc: the whole process, spawn to exit, so start-up costs count for both.
h2load: its "finished in" time for -n 20 -c 1 -m 1. RSS: fetchbench's peak resident set, largest of the rounds.
fb sys and raw sys: system calls per request, connection set-up aside (strace -k, untimed runs).
fb instr and raw instr: instructions per reused GET (callgrind inside main; 20 GETs less a run
refused at its first GET, over 20), for the empty and 1 KiB bodies.
Targets: fb/raw <= 1.05 for every plain-http case; fb/h2load <= 1.11 for large HTTP/2 bodies;
at most 3 system calls per reused HTTP/1.1 request over TCP (send, recv, one idle check) and at
most the raw client's plus one over TLS; at most twice the raw client's instructions per reused
GET; a plain-http run with the system's roots no longer than curl's one GET. The raw client
reads the gzip body without inflating it, so the gzip row's fb/raw shows the cost of inflating
8 MiB and has no target.
EOF
