#!/bin/bash
# What checking feeds costs ingestion: reports of feeds the service has
# checked already, through a service that checks (the default) and through
# one started with --verify off, on copies of the same store; then a flood
# of reports of new feeds, all on one host (which does not resolve), on new
# stores, where every report queues a check:
#   service/bench/verify-cost.sh BUILD_DIR
# The feeds are one podcast file that nginx serves on loopback under many
# names, so the service runs with --allow-private-feeds. SERVER_CPUS,
# WRK_CPUS, THREADS, DURATION, CONNECTIONS and FEEDS override the defaults;
# BENCH_KEEP=1 keeps the work folder. Prints both rates and their ratio for
# each, which should stay within 10 % for checked feeds. Each is the mean of
# two rounds.
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
binary="$build/service/quillon-directory"
SERVER_CPUS=${SERVER_CPUS:-2-5}
WRK_CPUS=${WRK_CPUS:-8-11}
THREADS=${THREADS:-4}
DURATION=${DURATION:-10s}
CONNECTIONS=${CONNECTIONS:-64}
FEEDS=${FEEDS:-1000}

work=$(mktemp -d "$build/bench-verify.XXXXXX")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    [ -n "${BENCH_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

# The feed server.
mkdir -p "$work/www" "$work/nginx"
cat >"$work/www/podcast.xml" <<'FEED'
<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0"><channel>
<title>Bench podcast</title>
<item><title>One</title><enclosure url="http://127.0.0.1/one.mp3" type="audio/mpeg" length="1"/></item>
</channel></rss>
FEED
# A random port may be another program's: retry until nginx serves this file.
start_nginx() {
    nginx_port=$((20000 + RANDOM % 30000))
    user_line=""
    [ "$(id -u)" -eq 0 ] && user_line="user root;"
    cat >"$work/nginx/nginx.conf" <<CONF
$user_line
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
    access_log off;
    client_body_temp_path $work/nginx/body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    server {
        listen 127.0.0.1:$nginx_port;
        root $work/www;
        location /feeds/ { default_type application/rss+xml; try_files /podcast.xml =404; }
    }
}
CONF
    nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" 2>/dev/null &
    pids+=($!)
    for _ in $(seq 200); do
        curl -sf "http://127.0.0.1:$nginx_port/feeds/0.xml" | cmp -s - "$work/www/podcast.xml" && return 0
        kill -0 "${pids[-1]}" 2>/dev/null || break
        sleep 0.01
    done
    kill -TERM "${pids[-1]}" 2>/dev/null || true
    wait "${pids[-1]}" 2>/dev/null || true
    unset 'pids[-1]'
    return 1
}
for _ in 1 2 3 4 5; do start_nginx && break; done
[ -n "$(curl -sf "http://127.0.0.1:$nginx_port/feeds/0.xml")" ] || { echo "nginx did not start" >&2; exit 1; }
export BENCH_FEED_BASE="http://127.0.0.1:$nginx_port/feeds/"
export BENCH_FEEDS=$FEEDS

# Starts the service on a free port; sets $port.
start_service() {
    local db=$1 log=$work/service-$RANDOM.log
    shift
    taskset -c "$SERVER_CPUS" "$binary" --listen 127.0.0.1:0 --db "$db" --threads "$THREADS" \
        --max-connections 4096 --report-rate 0 --allow-private-feeds "$@" 2>"$log" &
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

# measure [SCRIPT]: wrk's rate with SCRIPT (default report-checked.lua).
measure() {
    local out
    out=$(taskset -c "$WRK_CPUS" wrk -t4 -c"$CONNECTIONS" -d"$DURATION" \
        -s "$here/${1:-report-checked.lua}" "http://127.0.0.1:$port")
    if grep -q "Non-2xx" <<<"$out"; then
        echo "wrk saw failed requests:" >&2
        echo "$out" >&2
        exit 1
    fi
    awk '/^Requests\/sec:/ {print $2}' <<<"$out"
}

# Every feed reported once and checked.
start_service "$work/checked.db"
for n in $(seq 0 $((FEEDS - 1))); do
    echo "url = \"http://127.0.0.1:$port/podcast/loginfo/loginfo.php?pod=${BENCH_FEED_BASE}$n.xml&titrenom=x\""
    echo "output = /dev/null"
done | curl -sf --parallel --parallel-max 16 -K - 2>/dev/null
for _ in $(seq 3000); do
    stats=$(curl -sf "http://127.0.0.1:$port/stats")
    grep -q "\"listed\": $FEEDS," <<<"$stats" && break
    sleep 0.01
done
grep -q "\"listed\": $FEEDS," <<<"$stats" || { echo "not all feeds were listed: $stats" >&2; exit 1; }
stop_last
cp "$work/checked.db" "$work/unchecked.db"

# Two rounds, on and off in turn, so that a drift of the machine's load
# falls on both alike.
on_rate=0
off_rate=0
for round in 1 2; do
    cp "$work/checked.db" "$work/on.db"
    start_service "$work/on.db"
    on_rate=$(awk -v a="$on_rate" -v b="$(measure)" 'BEGIN { print a + b / 2 }')
    stop_last
    cp "$work/unchecked.db" "$work/off.db"
    start_service "$work/off.db" --verify off
    off_rate=$(awk -v a="$off_rate" -v b="$(measure)" 'BEGIN { print a + b / 2 }')
    stop_last
done
printf '%-44s %12s\n' "service, reports of checked feeds" "requests/s"
printf '%-44s %12.0f\n' "checking on" "$on_rate"
printf '%-44s %12.0f\n' "--verify off" "$off_rate"
echo "on against off: $(awk -v a="$on_rate" -v b="$off_rate" 'BEGIN { printf "%.2f", a / b }')"
echo "($FEEDS feeds, $CONNECTIONS connections, $DURATION each; service on CPUs $SERVER_CPUS with $THREADS threads, wrk on CPUs $WRK_CPUS)"

flood_on=0
flood_off=0
for round in 1 2; do
    rm -f "$work"/flood*
    start_service "$work/flood-on.db"
    flood_on=$(awk -v a="$flood_on" -v b="$(measure report.lua)" 'BEGIN { print a + b / 2 }')
    stop_last
    start_service "$work/flood-off.db" --verify off
    flood_off=$(awk -v a="$flood_off" -v b="$(measure report.lua)" 'BEGIN { print a + b / 2 }')
    stop_last
done
echo
printf '%-44s %12s\n' "service, reports of new feeds of one host" "requests/s"
printf '%-44s %12.0f\n' "checking on" "$flood_on"
printf '%-44s %12.0f\n' "--verify off" "$flood_off"
echo "on against off: $(awk -v a="$flood_on" -v b="$flood_off" 'BEGIN { printf "%.2f", a / b }')"
