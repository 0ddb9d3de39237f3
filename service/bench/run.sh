#!/bin/bash
# The directory service under wrk, each figure beside a peer in the same
# run, in interleaved rounds (the order within a round alternates):
#   listing     nginx serving the same bytes as a static file, on the same
#               CPUs, logging every request to a file as the service does
#   ingestion   bench_sqlite_loop: the store's schema, pragmas and statements
#               in a plain loop, CONNECTIONS rows per synced commit (as many
#               as the service can group), on the same CPUs; and
#               bench_bare_ingest: the same store work behind a bare HTTP
#               path under the same wrk, what any server pays for the
#               closed loop of CONNECTIONS clients on this machine
#   service/bench/run.sh BUILD_DIR
# SERVER_CPUS, WRK_CPUS, THREADS, DURATION (seconds), CONNECTIONS, ROUNDS and
# PARTS ("listing ingestion", or either alone) override the defaults;
# BENCH_KEEP=1 keeps the work folder. Prints each round, then
# the median ratio of each figure to its peer with its spread [min-max],
# and the disk's limit for durable reports.
# Then service/bench/verify-cost.sh, the cost of checking feeds.
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
binary="$build/service/quillon-directory"
loop="$build/service/bench/bench_sqlite_loop"
bare="$build/service/bench/bench_bare_ingest"
for peer in "$loop" "$bare"; do
    [ -x "$peer" ] || { echo "missing $peer: build with -DQUILLON_BUILD_BENCH=ON" >&2; exit 2; }
done
SERVER_CPUS=${SERVER_CPUS:-2-5}
WRK_CPUS=${WRK_CPUS:-8-11}
THREADS=${THREADS:-4}
DURATION=${DURATION:-5}
ROUNDS=${ROUNDS:-5}
PARTS=${PARTS:-listing ingestion}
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

# Waits for the server just started to say "...listening on 127.0.0.1:PORT"
# in LOG; sets $port.
await_port() {
    local log=$1
    port=""
    for _ in $(seq 500); do
        port=$(sed -n 's/^.*listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$log")
        [ -n "$port" ] && break
        sleep 0.01
    done
    [ -n "$port" ] || { echo "the server did not start:" >&2; cat "$log" >&2; exit 1; }
}

# Starts the service on a free port with the given store; sets $port.
start_service() {
    local db=$1 log=$work/service-$RANDOM.log
    shift
    # The feeds here are made up: listed as reported, never fetched (the
    # cost of checking is measured by verify-cost.sh).
    taskset -c "$SERVER_CPUS" "$binary" --listen 127.0.0.1:0 --db "$db" --threads "$THREADS" \
        --max-connections 4096 --verify off "$@" 2>"$log" &
    pids+=($!)
    await_port "$log"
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
    out=$(taskset -c "$WRK_CPUS" wrk -t4 -c"$CONNECTIONS" -d"${DURATION}s" --latency "$@")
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

s10=() s10p=() x10=() x10p=() s10k=() s10kp=() x10k=() x10kp=()
listing_rounds() {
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


    # Each round measures both sides; the side that goes first alternates.
    for round in $(seq "$ROUNDS"); do
        if ((round % 2)); then
            read -r a b <<<"$(measure "http://127.0.0.1:$port/podcast/biblio.php?Nread=10")"
            read -r c d <<<"$(measure "http://127.0.0.1:$nginx_port/n10.txt")"
            read -r e f <<<"$(measure "http://127.0.0.1:$port/podcast/biblio.php?Nread=10000")"
            read -r g h <<<"$(measure "http://127.0.0.1:$nginx_port/n10000.txt")"
        else
            read -r c d <<<"$(measure "http://127.0.0.1:$nginx_port/n10.txt")"
            read -r a b <<<"$(measure "http://127.0.0.1:$port/podcast/biblio.php?Nread=10")"
            read -r g h <<<"$(measure "http://127.0.0.1:$nginx_port/n10000.txt")"
            read -r e f <<<"$(measure "http://127.0.0.1:$port/podcast/biblio.php?Nread=10000")"
        fi
        s10+=("$a") s10p+=("$b") x10+=("$c") x10p+=("$d")
        s10k+=("$e") s10kp+=("$f") x10k+=("$g") x10kp+=("$h")
    done
    stop_last  # nginx
    stop_last  # the listing's service
}


# Ingestion: distinct feeds into a fresh store each time, no rate limit.
sin=() sinp=() lin=() linp=() bin=() binp=()
ingest_service() {
    start_service "$work/reports-$1.db" --report-rate 0
    measure -s "$here/report.lua" "http://127.0.0.1:$port"
    stop_last
}
ingest_loop() {
    taskset -c "$SERVER_CPUS" "$loop" "$work/loop-$1.db" "$CONNECTIONS" "$DURATION"
}
ingest_bare() {
    local log=$work/bare-$1.log
    taskset -c "$SERVER_CPUS" "$bare" "$work/bare-$1.db" "$THREADS" 2>"$log" &
    pids+=($!)
    await_port "$log"
    measure -s "$here/report.lua" "http://127.0.0.1:$port"
    stop_last
}
ingestion_rounds() {
    local -a sides=(service loop bare)
    for round in $(seq "$ROUNDS"); do
        # Each side goes first in every third round.
        for k in 0 1 2; do
            case ${sides[$(((k + round) % 3))]} in
            service) read -r a b <<<"$(ingest_service "$round")" ;;
            loop) read -r c d <<<"$(ingest_loop "$round")" ;;
            bare) read -r e f <<<"$(ingest_bare "$round")" ;;
            esac
        done
        sin+=("$a") sinp+=("$b") lin+=("$c") linp+=("$d") bin+=("$e") binp+=("$f")
        rm -f "$work/reports-$round.db"* "$work/loop-$round.db"* "$work/bare-$round.db"*
    done
}

case " $PARTS " in *" listing "*) listing_rounds ;; esac
case " $PARTS " in *" ingestion "*) ingestion_rounds ;; esac

# The disk's limit: one synchronous overwrite of a small block, as a commit
# of the write-ahead log costs at least.
dd if=/dev/zero of="$work/sync.bin" bs=1M count=1 status=none
sync_s=$(dd if=/dev/zero of="$work/sync.bin" bs=512 count=2000 oflag=dsync conv=notrunc 2>&1 |
    awk '/copied/ { for (i = 1; i <= NF; i++) if ($(i+1) ~ /^s,?$/) { print $i; exit } }')
sync_ms=$(awk -v s="$sync_s" 'BEGIN { print s / 2000 * 1000 }')
limit=$(awk -v ms="$sync_ms" -v c="$CONNECTIONS" 'BEGIN { printf "%.0f", c / (ms / 1000) }')

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# "MEDIAN [MIN-MAX]" of the arguments.
spread() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
        m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        fmt = m >= 1000 ? "%.0f [%.0f-%.0f]" : "%.3g [%.3g-%.3g]"
        printf fmt, m, v[1], v[NR] }'
}
# The ratio of each round: ratios A... / B..., given as "A1 A2 ..." "B1 B2 ...".
ratios() {
    local -a a b
    read -r -a a <<<"$1"
    read -r -a b <<<"$2"
    for i in "${!a[@]}"; do ratio "${a[$i]}" "${b[$i]}"; echo; done
}

printf '%-6s %-30s %12s %9s   %-22s %12s %9s %7s\n' round figure "service/s" "p99 ms" peer "peer/s" "p99 ms" ratio
for i in $(seq 0 $((ROUNDS - 1))); do
    printf '%s\n' "$((i + 1))"
    ((${#s10[@]})) && printf '%-6s %-30s %12.0f %9.3f   %-22s %12.0f %9.3f %7s\n' "" "listing Nread=10" \
        "${s10[$i]}" "${s10p[$i]}" "nginx" "${x10[$i]}" "${x10p[$i]}" "$(ratio "${s10[$i]}" "${x10[$i]}")"
    ((${#s10k[@]})) && printf '%-6s %-30s %12.0f %9.3f   %-22s %12.0f %9.3f %7s\n' "" "listing Nread=10000" \
        "${s10k[$i]}" "${s10kp[$i]}" "nginx" "${x10k[$i]}" "${x10kp[$i]}" "$(ratio "${s10k[$i]}" "${x10k[$i]}")"
    ((${#sin[@]})) && printf '%-6s %-30s %12.0f %9.3f   %-22s %12.0f %9.3f %7s\n' "" "reports (distinct feeds)" \
        "${sin[$i]}" "${sinp[$i]}" "SQLite loop" "${lin[$i]}" "${linp[$i]}" "$(ratio "${sin[$i]}" "${lin[$i]}")"
    ((${#sin[@]})) && printf '%-6s %-30s %12.0f %9.3f   %-22s %12.0f %9.3f %7s\n' "" "reports" \
        "${sin[$i]}" "${sinp[$i]}" "bare server" "${bin[$i]}" "${binp[$i]}" "$(ratio "${sin[$i]}" "${bin[$i]}")"
    ((${#sin[@]})) && printf '%-6s %-30s %12.0f %9.3f   %-22s %12.0f %9.3f %7s\n' "" "bare server" \
        "${bin[$i]}" "${binp[$i]}" "SQLite loop" "${lin[$i]}" "${linp[$i]}" "$(ratio "${bin[$i]}" "${lin[$i]}")"
done
echo
echo "medians [min-max] over $ROUNDS rounds:"
summary() {
    local what=$1 mine=$2 mine_p99=$3 theirs=$4 theirs_p99=$5
    printf '  %-26s %s/s, p99 %s ms; peer %s/s, p99 %s ms; ratio %s\n' "$what" \
        "$(spread $mine)" "$(spread $mine_p99)" "$(spread $theirs)" "$(spread $theirs_p99)" \
        "$(spread $(ratios "$mine" "$theirs"))"
}
((${#s10[@]})) && summary "listing Nread=10" "${s10[*]}" "${s10p[*]}" "${x10[*]}" "${x10p[*]}"
((${#s10k[@]})) && summary "listing Nread=10000" "${s10k[*]}" "${s10kp[*]}" "${x10k[*]}" "${x10kp[*]}"
((${#sin[@]})) && summary "reports (loop)" "${sin[*]}" "${sinp[*]}" "${lin[*]}" "${linp[*]}"
((${#sin[@]})) && summary "reports (bare server)" "${sin[*]}" "${sinp[*]}" "${bin[*]}" "${binp[*]}"
((${#sin[@]})) && summary "bare server (loop)" "${bin[*]}" "${binp[*]}" "${lin[*]}" "${linp[*]}"
echo
echo "one fdatasync of a small write on the store's disk: $sync_ms ms"
echo "limit for $CONNECTIONS connections, one report each per sync: $limit reports/s"
((${#sin[@]})) && echo "ingestion against that limit: $(ratio "$(spread "${sin[@]}" | cut -d' ' -f1)" "$limit")"
echo "($CONNECTIONS connections, ${DURATION}s each; servers on CPUs $SERVER_CPUS with $THREADS threads, wrk on CPUs $WRK_CPUS)"

echo
"$here/verify-cost.sh" "$build"
