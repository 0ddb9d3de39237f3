#!/bin/bash
# The download benchmark: one local nginx, four clients and two limits, on
# two sinks, in the same run.
#   curl    curl -o FILE, the reference
#   wget    wget -O FILE
#   fetch   the episode fetch called on the UI thread (bench_fetch fetch)
#   window  the real download worker with the window's event loop delivering
#           its status updates (bench_fetch window)
# and the limits of the machine:
#   http    curl -o /dev/null: HTTP alone, nothing written
#   dd      dd of the same body into the sink: writing alone
# The sinks are a tmpfs (/dev/shm) and the disk of the data folder
# ($XDG_DATA_HOME, else ~/.local/share). nginx (Debian's nginx-light) is
# started by the benchmark on a free loopback port and serves a 1 GiB body
# from a file; every client fetches the same URL.
#
# Each of RUNS rounds (default 7) runs every client and limit once per sink,
# interleaved, in an order that rotates from round to round. It prints the
# median time of each, its ratio to curl on the same sink (above 1: faster
# than curl), its CPU (user + system) per GiB against curl's, and its peak
# RSS with its growth from a 64 MiB body (by then every buffer of the
# client is in use) to the 1 GiB one. Goals: fetch and
# window at least as fast as curl on both sinks, with CPU per GiB at most 1.3
# times curl's, and a peak RSS that does not grow with the body.
#
# Times are the transfer alone where the client reports it (curl's
# time_total, bench_fetch's own clock, which leaves out the start of Qt and
# the building of the window); wget and dd are timed as whole processes, a
# few milliseconds more. CPU is always the whole process.
#
#   bench/download.sh [BUILD_DIR]      (default: build)
# RUNS sets the rounds, SINKS the sinks ("tmpfs disk"). Needs nginx, curl,
# wget and GNU time (/usr/bin/time). Exits 1 when a download came out wrong;
# a missed goal is only reported.
set -eu

build=${1:-build}
runs=${RUNS:-7}
sinks=${SINKS:-tmpfs disk}
fetch_bin=$build/bench/bench_fetch
small=67108864
large=1073741824
done_status="Dbl click to play or go to podcast dir"

if [ ! -x "$fetch_bin" ]; then
    echo "missing $fetch_bin: build $build first" >&2
    exit 2
fi
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
for tool in curl wget "$nginx_bin" /usr/bin/time timeout cmp dd shuf sync; do
    if ! command -v "$tool" >/dev/null; then
        echo "missing $tool" >&2
        exit 2
    fi
done

tmp=$(mktemp -d)
data_home=${XDG_DATA_HOME:-$HOME/.local/share}
mkdir -p "$data_home"
declare -A sink_dir
sink_dir[tmpfs]=$(mktemp -d /dev/shm/quillon-bench.XXXXXX)
sink_dir[disk]=$(mktemp -d "$data_home/quillon-bench.XXXXXX")
nginx_pid=""
# shellcheck disable=SC2317  # reached through the trap
cleanup() {
    if [ -n "$nginx_pid" ]; then
        kill "$nginx_pid" 2>/dev/null || true
        wait "$nginx_pid" 2>/dev/null || true
    fi
    rm -rf "$tmp" "${sink_dir[tmpfs]}" "${sink_dir[disk]}"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The bodies nginx serves, on the disk: the page cache holds them after the
# first read, as a server's would.
mkdir -p "$tmp/www" "$tmp/nginx"
echo ok >"$tmp/www/probe.bin"
head -c "$small" /dev/urandom >"$tmp/www/small.bin"
head -c "$large" /dev/urandom >"$tmp/www/large.bin"

# start_nginx PORT: true once nginx answers on PORT; false when it could
# not bind it.
start_nginx() {
    local port=$1
    cat >"$tmp/nginx/nginx.conf" <<EOF
worker_processes 1;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/error.log;
events { worker_connections 64; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    client_body_temp_path $tmp/nginx/body;
    proxy_temp_path $tmp/nginx/proxy;
    fastcgi_temp_path $tmp/nginx/fastcgi;
    uwsgi_temp_path $tmp/nginx/uwsgi;
    scgi_temp_path $tmp/nginx/scgi;
    types { application/octet-stream bin; }
    server {
        listen 127.0.0.1:$port;
        root $tmp/www;
    }
}
EOF
    # As root the workers would drop to nobody, who cannot read $tmp.
    if [ "$(id -u)" = 0 ]; then
        sed -i "1i user root;" "$tmp/nginx/nginx.conf"
    fi
    "$nginx_bin" -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" -g 'daemon off;' \
        2>>"$tmp/nginx/start.log" &
    nginx_pid=$!
    for _ in $(seq 50); do
        if ! kill -0 "$nginx_pid" 2>/dev/null; then
            wait "$nginx_pid" 2>/dev/null || true
            nginx_pid=""
            return 1
        fi
        if curl -s -o /dev/null "http://127.0.0.1:$port/probe.bin"; then
            return 0
        fi
        sleep 0.1
    done
    return 1
}
port=""
for _ in $(seq 20); do
    candidate=$((20000 + RANDOM % 40000))
    if start_nginx "$candidate"; then
        port=$candidate
        break
    fi
done
if [ -z "$port" ]; then
    echo "nginx did not start:" >&2
    cat "$tmp/nginx/error.log" "$tmp/nginx/start.log" >&2 2>/dev/null || true
    exit 1
fi

export QT_QPA_PLATFORM=offscreen
# Qt's start-up complaint about a missing runtime folder is noise here.
export XDG_RUNTIME_DIR=$tmp/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"

failed=0
fail() {
    echo "FAILED: $*" >&2
    failed=1
}

# Results: one line per run, "client sink size seconds cpu rss".
results=$tmp/results
: >"$results"

# measure OUT CMD...: runs CMD under GNU time; leaves its stdout in OUT and
# "elapsed cpu rss" in $tmp/usage. timeout runs under time, not over it:
# time then reports the peak of timeout's waited-for child, and a killed
# run leaves no orphan behind.
measure() {
    local out=$1
    shift
    /usr/bin/time -f '%e %U %S %M' -o "$tmp/time" timeout 600 "$@" >"$out" || return 1
    awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$tmp/time" >"$tmp/usage"
}

record() {
    local client=$1 sink=$2 size=$3 seconds=$4 elapsed cpu rss
    read -r elapsed cpu rss <"$tmp/usage"
    [ "$seconds" = "-" ] && seconds=$elapsed
    echo "$client $sink $size $seconds $cpu $rss" >>"$results"
}

# check FILE SIZE CLIENT: the file must be the served body, byte for byte.
check() {
    local file=$1 size=$2 client=$3 body
    body=$tmp/www/$([ "$size" = "$large" ] && echo large || echo small).bin
    if [ ! -f "$file" ] || ! cmp -s "$file" "$body"; then
        fail "$client's $size-byte body differs from the served one"
    fi
}

# run CLIENT SINK SIZE: one download of the SIZE body into SINK.
run() {
    local client=$1 sink=$2 size=$3 dir url seconds bytes end status
    dir=${sink_dir[$sink]}/$client
    url="http://127.0.0.1:$port/$([ "$size" = "$large" ] && echo large || echo small).bin"
    rm -rf "$dir"
    mkdir -p "$dir"
    case $client in
        curl)
            measure "$tmp/out" curl -s -S --fail -o "$dir/out" -w '%{time_total}' "$url" ||
                { fail "curl, $size bytes, $sink"; return; }
            record curl "$sink" "$size" "$(cat "$tmp/out")"
            check "$dir/out" "$size" curl
            ;;
        wget)
            measure "$tmp/out" wget -q -O "$dir/out" "$url" ||
                { fail "wget, $size bytes, $sink"; return; }
            record wget "$sink" "$size" -
            check "$dir/out" "$size" wget
            ;;
        http)
            measure "$tmp/out" curl -s -S --fail -o /dev/null -w '%{time_total}' "$url" ||
                { fail "curl -o /dev/null, $size bytes"; return; }
            record http "$sink" "$size" "$(cat "$tmp/out")"
            ;;
        dd)
            measure "$tmp/out" dd if="$tmp/www/${url##*/}" of="$dir/out" bs=1M status=none ||
                { fail "dd, $size bytes, $sink"; return; }
            record dd "$sink" "$size" -
            ;;
        fetch | window)
            measure "$tmp/out" "$fetch_bin" "$client" "$url" "$dir/data" ||
                { fail "bench_fetch $client, $size bytes, $sink"; return; }
            # mode bytes seconds end paints status...
            read -r _ bytes seconds end _ status <"$tmp/out"
            [ "$bytes" = "$size" ] || fail "$client wrote $bytes of $size bytes"
            if [ "$client" = fetch ]; then
                [ "$end" = Complete ] || fail "fetch ended $end"
                [ "$status" = "read $size bytes" ] || fail "fetch left status '$status'"
            else
                [ "$status" = "$done_status" ] || fail "window left status '$status'"
            fi
            record "$client" "$sink" "$size" "$seconds"
            check "$dir/data/podcast/0_0.mp3" "$size" "$client"
            ;;
    esac
    rm -rf "$dir"
}

clients=(curl wget fetch window http dd)

# Warm-up: the first start of Qt and the first read of the bodies cost extra.
for sink in $sinks; do
    for client in "${clients[@]}"; do run "$client" "$sink" "$small"; done
done
run http tmpfs "$large"
: >"$results"

for _ in $(seq "$runs"); do
    for sink in $sinks; do
        # A new order every round, so no client always follows the same one.
        for client in $(printf '%s\n' "${clients[@]}" | shuf); do
            run "$client" "$sink" "$small"
            # None starts while the one before it still writes back.
            sync
            run "$client" "$sink" "$large"
        done
    done
done

# Medians of time and CPU, the highest peak RSS; ratios against curl.
awk -v small="$small" -v large="$large" -v sinks="$sinks" '
    function median(list,    a, m, i, j, v) {
        m = split(list, a, " ")
        for (i = 2; i <= m; ++i) {
            v = a[i] + 0
            for (j = i - 1; j >= 1 && a[j] + 0 > v; --j) a[j + 1] = a[j]
            a[j + 1] = v
        }
        return m % 2 ? a[(m + 1) / 2] : (a[m / 2] + a[m / 2 + 1]) / 2
    }
    {
        key = $1 " " $2 " " $3
        t[key] = t[key] " " $4
        c[key] = c[key] " " $5
        if (!(key in rss) || $6 > rss[key]) rss[key] = $6
    }
    END {
        n = split("curl wget fetch window http dd", clients, " ")
        ns = split(sinks, sinkList, " ")
        printf "%-7s %-6s %9s %8s %9s %10s %8s %10s %10s\n", "client", "sink", "seconds", "MB/s", \
            "vs curl", "CPU/GiB", "vs curl", "peak RSS", "growth"
        for (s = 1; s <= ns; ++s) {
            sink = sinkList[s]
            ref = median(t["curl " sink " " large])
            refCpu = median(c["curl " sink " " large])
            for (i = 1; i <= n; ++i) {
                client = clients[i]; key = client " " sink " " large
                if (!(key in t)) continue
                secs = median(t[key]); cpu = median(c[key])
                small_key = client " " sink " " small
                growth = (small_key in rss) ? (rss[key] - rss[small_key]) / 1024 : 0
                cpuRatio = (refCpu > 0) ? cpu / refCpu : 99
                printf "%-7s %-6s %9.3f %8.0f %9.2f %10.2f %8.2f %7.1f MiB %6.1f MiB\n", \
                    client, sink, secs, large / secs / 1e6, ref / secs, cpu, cpuRatio, \
                    rss[key] / 1024, growth
                speed[client, sink] = ref / secs
                cost[client, sink] = cpuRatio
                grow[client, sink] = growth
            }
        }
        print ""
        for (s = 1; s <= ns; ++s) {
            sink = sinkList[s]
            verdict("fetch  >= 1.0 of curl, " sink, speed["fetch", sink] >= 1.0)
            verdict("window >= 1.0 of curl, " sink, speed["window", sink] >= 1.0)
            verdict("fetch  CPU <= 1.3x curl, " sink, cost["fetch", sink] <= 1.3)
            verdict("window CPU <= 1.3x curl, " sink, cost["window", sink] <= 1.3)
            verdict("fetch  RSS growth < 1 MiB, " sink, grow["fetch", sink] < 1)
            verdict("window RSS growth < 1 MiB, " sink, grow["window", sink] < 1)
        }
    }
    function verdict(text, ok) { printf "%-34s %s\n", text, ok ? "met" : "MISSED" }
' "$results"

exit "$failed"
