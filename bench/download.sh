#!/bin/bash
# The download benchmark: one loopback server, three clients in the same run.
#   curl    curl -o FILE, the reference
#   fetch   the episode fetch called on the UI thread (bench_fetch fetch)
#   window  the real download worker with the window's event loop delivering
#           its status updates (bench_fetch window)
# For 1 MiB and 1 GiB bodies it prints the best time of each client, its
# throughput and ratio to curl, its peak RSS, and how much the peak grew from
# the small body to the large one. Goals: fetch >= 0.9 of curl, window >= 0.8,
# growth under 1 MiB.
#
#   bench/download.sh [BUILD_DIR]      (default: build)
# RUNS (default 3) sets the repeats of the 1 GiB body, SMALL_RUNS (default 5)
# those of the 1 MiB one. Needs curl and GNU time (/usr/bin/time). Exits 1
# when a download came out wrong; a missed goal is only reported.
set -eu

build=${1:-build}
runs=${RUNS:-3}
small_runs=${SMALL_RUNS:-5}
server_bin=$build/bench/bench_server
fetch_bin=$build/bench/bench_fetch
small=1048576
large=1073741824
done_status="Dbl click to play or go to podcast dir"

for bin in "$server_bin" "$fetch_bin"; do
    if [ ! -x "$bin" ]; then
        echo "missing $bin: build $build first" >&2
        exit 2
    fi
done
for tool in curl /usr/bin/time timeout cmp; do
    if ! command -v "$tool" >/dev/null; then
        echo "missing $tool" >&2
        exit 2
    fi
done

tmp=$(mktemp -d)
server_pid=""
# shellcheck disable=SC2317  # reached through the trap
cleanup() {
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The server ends by itself after half an hour should this script be killed
# without its trap.
"$server_bin" 1800 >"$tmp/port" &
server_pid=$!
for _ in $(seq 50); do
    [ -s "$tmp/port" ] && break
    sleep 0.1
done
port=$(head -n1 "$tmp/port")
if [ -z "$port" ]; then
    echo "bench_server did not start" >&2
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

# Results: one line per run, "client size seconds rss paints".
results=$tmp/results
: >"$results"

# run_curl SIZE OUT: one curl download; curl's own transfer time, like
# bench_fetch's, leaves out the start of the process. timeout runs under
# time, not over it: time then reports the peak of timeout's waited-for
# child, and a killed run leaves no orphan behind.
run_curl() {
    local size=$1 out=$2 line seconds
    line=$(/usr/bin/time -f '%M' -o "$tmp/rss" timeout 300 \
        curl -s -S --fail -o "$out" -w '%{time_total} %{size_download}' \
        "http://127.0.0.1:$port/body?size=$size") || {
        fail "curl, $size bytes"
        return
    }
    read -r seconds _ <<<"$line"
    [ "$(stat -c %s "$out")" = "$size" ] || fail "curl wrote $(stat -c %s "$out") of $size bytes"
    echo "curl $size $seconds $(tail -n1 "$tmp/rss") -" >>"$results"
}

# run_fetch MODE SIZE FOLDER: one bench_fetch download into FOLDER.
run_fetch() {
    local mode=$1 size=$2 folder=$3 line bytes seconds end paints status
    rm -rf "$folder"
    line=$(/usr/bin/time -f '%M' -o "$tmp/rss" timeout 300 \
        "$fetch_bin" "$mode" "http://127.0.0.1:$port/body?size=$size" "$folder") || {
        fail "bench_fetch $mode, $size bytes"
        return
    }
    # mode bytes seconds end paints status...
    read -r _ bytes seconds end paints status <<<"$line"
    [ "$bytes" = "$size" ] || fail "$mode wrote $bytes of $size bytes"
    if [ "$mode" = fetch ]; then
        [ "$end" = Complete ] || fail "fetch ended $end"
        [ "$status" = "read $size bytes" ] || fail "fetch left status '$status'"
    else
        [ "$status" = "$done_status" ] || fail "window left status '$status'"
    fi
    echo "$mode $size $seconds $(tail -n1 "$tmp/rss") $paints" >>"$results"
}

# round SIZE CHECK: each client once; with CHECK the bodies are compared with
# curl's byte for byte.
round() {
    local size=$1 check=$2 mode
    run_curl "$size" "$tmp/curl.out"
    for mode in fetch window; do
        run_fetch "$mode" "$size" "$tmp/$mode"
        if [ "$check" = yes ] && [ -f "$tmp/$mode/podcast/0_0.mp3" ]; then
            cmp -s "$tmp/curl.out" "$tmp/$mode/podcast/0_0.mp3" ||
                fail "$mode's $size-byte body differs from curl's"
        fi
        rm -rf "${tmp:?}/$mode"
    done
    rm -f "$tmp/curl.out"
}

# Warm-up: the first start of Qt and of the server's pages costs extra.
round "$small" no
: >"$results"

for i in $(seq "$small_runs"); do
    round "$small" yes
done
for i in $(seq "$runs"); do
    # One byte-for-byte check of the large body is enough.
    if [ "$i" = 1 ]; then round "$large" yes; else round "$large" no; fi
done

# Best time and highest peak of each client and size; ratios against curl.
awk -v small="$small" -v large="$large" '
    {
        key = $1 " " $2
        if (!(key in best) || $3 < best[key]) best[key] = $3
        if (!(key in rss) || $4 > rss[key]) rss[key] = $4
        if (!(key in paints) || $3 <= best[key]) paints[key] = $5
    }
    END {
        printf "%-7s %9s %10s %9s %8s %14s %16s %8s\n", \
            "client", "size", "seconds", "MB/s", "ratio", "peak RSS KB", "RSS growth KB", "paints"
        split("curl fetch window", clients, " ")
        split(small " " large, sizes, " ")
        for (s = 1; s <= 2; ++s) {
            for (c = 1; c <= 3; ++c) {
                client = clients[c]; size = sizes[s]; key = client " " size
                if (!(key in best)) continue
                mbs = best[key] > 0 ? size / best[key] / 1e6 : 0
                ref = best["curl " size]
                ratio = best[key] > 0 ? ref / best[key] : 0
                growth = "-"
                if (size == large && (client " " small) in rss)
                    growth = rss[key] - rss[client " " small]
                printf "%-7s %9s %10.4f %9.1f %8.3f %14d %16s %8s\n", \
                    client, (size == small ? "1 MiB" : "1 GiB"), best[key], mbs, ratio, \
                    rss[key], growth, paints[key]
                if (size == large) { r[client] = ratio; g[client] = growth }
            }
        }
        print ""
        verdict("fetch throughput  >= 0.9 of curl", r["fetch"] >= 0.9)
        verdict("window throughput >= 0.8 of curl", r["window"] >= 0.8)
        verdict("fetch RSS growth  < 1024 KB", g["fetch"] != "-" && g["fetch"] < 1024)
        verdict("window RSS growth < 1024 KB", g["window"] != "-" && g["window"] < 1024)
    }
    function verdict(text, ok) { printf "%-36s %s\n", text, ok ? "met" : "MISSED" }
' "$results"

exit "$failed"
