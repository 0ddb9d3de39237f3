#!/bin/bash
# The directory service under wrk, beside nginx serving the same bytes as a
# static file, each server pinned to the same CPUs and wrk to others:
#   service/bench/run.sh BUILD_DIR
# SERVER_CPUS, WRK_CPUS, THREADS, DURATION and CONNECTIONS override the
# defaults; BENCH_KEEP=1 keeps the work folder. Prints requests per second,
# p99 latency and each ratio to nginx, and the disk's limit for durable
# reports. Both servers log every request to a file.
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
binary="$build/service/quillon-directory"
SERVER_CPUS=${SERVER_CPUS:-2-5}
WRK_CPUS=${WRK_CPUS:-8-11}
THREADS=${THREADS:-4}
DURATION=${DURATION:-10s}
CONNECTIONS=${CONNECTIONS:-64}

# The store sits on the build folder's disk: the disk whose sync is measured.
work=$(mktemp -d "$build/bench-service.XXXXXX")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    [ -n "${BENCH_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

# Starts the service on a free port with the given store; sets $port.
start_service() {
    local db=$1 log=$work/service-$RANDOM.log
    shift
    # The feeds here are made up: listed as reported, never fetched (the
    # cost of checking is measured by verify-cost.sh).
    taskset -c "$SERVER_CPUS" "$binary" --listen 127.0.0.1:0 --db "$db" --threads "$THREADS" \
        --max-connections 4096 --verify off "$@" 2>"$log" &
    pids+=($!)
    port=""
    for _ in $(seq 500); do
        port=$(sed -n 's/^quillon-directory: listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$log")
        [ -n "$port" ] && break
        sleep 0.01
    done
    [ -n "$port" ] || { echo "the service did not start:" >&2; cat "$log" >&2; exit 1; }
}

stop_last() {
    local pid=${pids[-1]}
    kill -TERM "$pid"
    wait "$pid" || true
    unset 'pids[-1]'
}

# wrk's rate and p99 (in ms) for one URL: "RATE P99".
measure() {
    local out
    out=$(taskset -c "$WRK_CPUS" wrk -t4 -c"$CONNECTIONS" -d"$DURATION" --latency "$@")
    local rate p99
    rate=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
    p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
    if grep -q "Non-2xx" <<<"$out"; then
        echo "wrk saw failed requests:" >&2
        echo "$out" >&2
        exit 1
    fi
    echo "$rate $(to_ms "$p99")"
}

to_ms() {
    awk -v v="$1" 'BEGIN {
        if (v ~ /us$/) { sub(/us$/, "", v); print v / 1000 }
        else if (v ~ /ms$/) { sub(/ms$/, "", v); print v + 0 }
        else if (v ~ /s$/) { sub(/s$/, "", v); print v * 1000 }
        else print v }'
}

# A directory of 10,000 distinct feeds, from an OPML file.
{
    echo '<?xml version="1.0" encoding="UTF-8"?><opml version="2.0"><head/><body>'
    for i in $(seq 10000); do
        echo "<outline type=\"rss\" text=\"Podcast number $i about everything\" xmlUrl=\"https://feeds.example.net/shows/$i/podcast.xml\"/>"
    done
    echo '</body></opml>'
} >"$work/feeds.opml"
"$binary" --db "$work/listing.db" --import "$work/feeds.opml" 2>/dev/null

start_service "$work/listing.db" --report-rate 0
mkdir -p "$work/www"
curl -sf "http://127.0.0.1:$port/podcast/biblio.php?Nread=10" -o "$work/www/n10.txt"
curl -sf "http://127.0.0.1:$port/podcast/biblio.php?Nread=10000" -o "$work/www/n10000.txt"

# nginx: as many workers as the service has threads, on the same CPUs.
nginx_port=$((20000 + RANDOM % 30000))
mkdir -p "$work/nginx"
user_line=""
[ "$(id -u)" -eq 0 ] && user_line="user root;"
cat >"$work/nginx/nginx.conf" <<CONF
$user_line
worker_processes $THREADS;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
    access_log $work/nginx/access.log;
    client_body_temp_path $work/nginx/body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    default_type "text/plain; charset=windows-1252";
    keepalive_requests 1000;
    server {
        listen 127.0.0.1:$nginx_port;
        root $work/www;
    }
}
CONF
taskset -c "$SERVER_CPUS" nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" 2>/dev/null &
pids+=($!)
for _ in $(seq 500); do
    curl -sf "http://127.0.0.1:$nginx_port/n10.txt" -o /dev/null && break
    sleep 0.01
done
cmp "$work/www/n10.txt" <(curl -sf "http://127.0.0.1:$nginx_port/n10.txt")

read -r n10_rate n10_p99 <<<"$(measure "http://127.0.0.1:$port/podcast/biblio.php?Nread=10")"
read -r nx10_rate nx10_p99 <<<"$(measure "http://127.0.0.1:$nginx_port/n10.txt")"
read -r n10k_rate n10k_p99 <<<"$(measure "http://127.0.0.1:$port/podcast/biblio.php?Nread=10000")"
read -r nx10k_rate nx10k_p99 <<<"$(measure "http://127.0.0.1:$nginx_port/n10000.txt")"
stop_last  # nginx
stop_last  # the listing's service

# Ingestion: distinct feeds into a fresh store, no rate limit.
start_service "$work/reports.db" --report-rate 0
read -r in_rate in_p99 <<<"$(measure -s "$here/report.lua" "http://127.0.0.1:$port")"
stop_last

# The disk's limit: one synchronous overwrite of a small block, as a commit
# of the write-ahead log costs at least.
dd if=/dev/zero of="$work/sync.bin" bs=1M count=1 status=none
sync_s=$(dd if=/dev/zero of="$work/sync.bin" bs=512 count=2000 oflag=dsync conv=notrunc 2>&1 |
    awk '/copied/ { for (i = 1; i <= NF; i++) if ($(i+1) ~ /^s,?$/) { print $i; exit } }')
sync_ms=$(awk -v s="$sync_s" 'BEGIN { print s / 2000 * 1000 }')
limit=$(awk -v ms="$sync_ms" -v c="$CONNECTIONS" 'BEGIN { printf "%.0f", c / (ms / 1000) }')

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
printf '%-34s %12s %10s %10s\n' "server, request" "requests/s" "p99 ms" "vs nginx"
printf '%-34s %12.0f %10.3f %10s\n' "service, Nread=10" "$n10_rate" "$n10_p99" "$(ratio "$n10_rate" "$nx10_rate")"
printf '%-34s %12.0f %10.3f %10s\n' "nginx, the same bytes" "$nx10_rate" "$nx10_p99" "1.00"
printf '%-34s %12.0f %10.3f %10s\n' "service, Nread=10000" "$n10k_rate" "$n10k_p99" "$(ratio "$n10k_rate" "$nx10k_rate")"
printf '%-34s %12.0f %10.3f %10s\n' "nginx, the same bytes" "$nx10k_rate" "$nx10k_p99" "1.00"
printf '%-34s %12.0f %10.3f %10s\n' "service, reports (distinct feeds)" "$in_rate" "$in_p99" "-"
echo
echo "one fdatasync of a small write on the store's disk: $sync_ms ms"
echo "limit for $CONNECTIONS connections, one report each per sync: $limit reports/s"
echo "ingestion against that limit: $(ratio "$in_rate" "$limit")"
echo "($CONNECTIONS connections, $DURATION each; servers on CPUs $SERVER_CPUS with $THREADS threads, wrk on CPUs $WRK_CPUS)"

echo
"$here/verify-cost.sh" "$build"
