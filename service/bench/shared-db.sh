#!/bin/bash
# The directory service on a shared database: report ingestion and the
# listing of 10 with wrk over 64 connections, in one run, for
#   sqlite     one instance on SQLite (the embedded store)
#   pg-one     one instance on PostgreSQL
#   pg-two     two instances on the same PostgreSQL, each with its own wrk
# Every instance is pinned with taskset to the same number of CPUs
# (CPUS, default 2), on CPUs of its own, and loaded by a wrk of its own with
# 64 connections; the wrks and the PostgreSQL server run on other CPUs.
# For reference, one instance on PostgreSQL is also loaded with 128
# connections, the total that two instances get. The PostgreSQL
# configurations run ROUNDS times (default 3), one after the other, each on a
# new database, since a single run moves by ten percent or more with what
# the machine and the server's log happen to be doing. Prints the median
# requests per second and p99 latency of each, refused requests, and the
# ratio of two instances to one, of the medians and of each round. Goal:
# two instances at least 1.6 times one, for ingestion and for the listing.
#
#   service/bench/shared-db.sh [BUILD_DIR]      (default: build)
# DURATION (seconds, default 10) sets each wrk run. Needs wrk, taskset and
# PostgreSQL 15's server programs. Under root the server runs as the user
# quillon-test, created when missing, since PostgreSQL refuses root. Exits 1
# when a request was refused; a missed goal is only reported.
set -eu

build=${1:-build}
duration=${DURATION:-10}
rounds=${ROUNDS:-3}
cpus=${CPUS:-2}
connections=64
service=$build/service/quillon-directory
pgbin=/usr/lib/postgresql/15/bin
here=$(cd "$(dirname "$0")" && pwd)

if [ ! -x "$service" ]; then
    echo "missing $service: build $build first" >&2
    exit 2
fi
for tool in wrk taskset "$pgbin/initdb" "$pgbin/postgres" "$pgbin/pg_isready"; do
    if ! command -v "$tool" >/dev/null; then
        echo "missing $tool" >&2
        exit 2
    fi
done
total=$(nproc)
if [ "$total" -lt $((4 * cpus + 2)) ]; then
    echo "needs $((4 * cpus + 2)) CPUs for CPUS=$cpus, has $total" >&2
    exit 2
fi
# Instance A, instance B, wrk for A, wrk for B; the server gets the rest.
cpu_a="0-$((cpus - 1))"
cpu_b="$cpus-$((2 * cpus - 1))"
cpu_wrk_a="$((2 * cpus))-$((3 * cpus - 1))"
cpu_wrk_b="$((3 * cpus))-$((4 * cpus - 1))"
cpu_db="$((4 * cpus))-$((total - 1))"

tmp=$(mktemp -d)
pids=()
# shellcheck disable=SC2317  # reached through the trap
cleanup() {
    local status=$?
    if [ "$status" -ne 0 ]; then
        for log in "$tmp"/*.log; do
            [ -s "$log" ] && { echo "--- $(basename "$log")"; tail -n 20 "$log"; } >&2
        done
    fi
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

as_owner=()
if [ "$(id -u)" -eq 0 ]; then
    id quillon-test >/dev/null 2>&1 || useradd --system --user-group --no-create-home \
        --home-dir /nonexistent --shell /usr/sbin/nologin quillon-test
    chown quillon-test: "$tmp"
    as_owner=(setpriv --reuid=quillon-test --regid=quillon-test --init-groups)
fi

# A cluster of its own, on the socket in its folder only, trusting that
# socket (the folder is private); synchronous commits as in production.
# Each configuration starts right after a checkpoint, and the write-ahead
# log has room for the whole run, so that no checkpoint (and its full-page
# images) falls inside one configuration's measurement.
"${as_owner[@]}" "$pgbin/initdb" -D "$tmp/data" -U quillon -A trust -E UTF8 --locale C \
    --no-instructions >"$tmp/initdb.log" 2>&1
cat >>"$tmp/data/postgresql.conf" <<CONF
listen_addresses = ''
unix_socket_directories = '$tmp'
shared_buffers = 256MB
max_connections = 50
max_wal_size = 16GB
checkpoint_timeout = 1h
CONF
taskset -c "$cpu_db" "${as_owner[@]}" "$pgbin/postgres" -D "$tmp/data" >"$tmp/server.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    "$pgbin/pg_isready" -q -h "$tmp" && break
    sleep 0.1
done
"$pgbin/pg_isready" -q -h "$tmp" || { echo "PostgreSQL did not start" >&2; cat "$tmp/server.log" >&2; exit 1; }

run=0
new_database() {  # new_database VARIABLE: a fresh database's connection string
    run=$((run + 1))
    "$pgbin/psql" -q -h "$tmp" -U quillon -d postgres -c "CREATE DATABASE bench_$run" >/dev/null
    "$pgbin/psql" -q -h "$tmp" -U quillon -d postgres -c "CHECKPOINT" >/dev/null
    printf -v "$1" '%s' "host=$tmp user=quillon dbname=bench_$run"
}

# So that every configuration starts from the same server, not one that
# holds what the earlier ones wrote.
drop_database() {
    "$pgbin/psql" -q -h "$tmp" -U quillon -d postgres -c "DROP DATABASE bench_$run" >/dev/null
}

# start NAME CPUS DB VARIABLE: starts an instance, puts its port in VARIABLE.
start() {
    rm -f "$tmp/$1.log"  # an earlier round's, which names an earlier port
    taskset -c "$2" "$service" --listen 127.0.0.1:0 --db "$3" --threads "$cpus" \
        --report-rate 0 --max-connections 10000 --verify off >/dev/null 2>"$tmp/$1.log" &
    pids+=($!)
    for _ in $(seq 100); do
        if grep -q "listening on" "$tmp/$1.log"; then
            printf -v "$4" '%s' "$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$tmp/$1.log")"
            return
        fi
        sleep 0.05
    done
    echo "$1 did not start" >&2
    cat "$tmp/$1.log" >&2
    exit 1
}

stop_all() {
    for pid in "${pids[@]:1}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    pids=("${pids[0]}")
}

# load NAME CPUS PORT KIND [CONNECTIONS]: one wrk run; writes "rate p99_ms refused".
load() {
    local args=(-t "$cpus" -c "${5:-$connections}" -d "${duration}s" --latency)
    if [ "$4" = ingest ]; then
        BENCH_RUN="$1" taskset -c "$2" wrk "${args[@]}" -s "$here/report.lua" \
            "http://127.0.0.1:$3/" >"$tmp/$1.wrk"
    else
        taskset -c "$2" wrk "${args[@]}" "http://127.0.0.1:$3/podcast/biblio.php?Nread=10" \
            >"$tmp/$1.wrk"
    fi
    awk '
        function ms(v) {
            if (v ~ /us$/) return v / 1000
            if (v ~ /ms$/) return v + 0
            if (v ~ /s$/) return v * 1000
            return v
        }
        /^ +99%/ { p99 = ms($2) }
        /Requests\/sec:/ { rate = $2 }
        /Non-2xx or 3xx responses:/ { refused = $5 }
        /Socket errors:/ { refused += $4 + $6 + $8 + $10 }
        END { printf "%.0f %.3f %d\n", rate, p99, refused }
    ' "$tmp/$1.wrk" >"$tmp/$1.result"
}

results=$tmp/results
: >"$results"
measure() {  # measure CONFIG KIND [CONNECTIONS]: loads the running instances at once
    local config=$1 kind=$2
    load "$config-a-$kind" "$cpu_wrk_a" "$port_a" "$kind" "${3:-}" &
    local wa=$!
    if [ -n "${port_b:-}" ]; then
        load "$config-b-$kind" "$cpu_wrk_b" "$port_b" "$kind" &
        wait $!
    fi
    wait $wa
    local rate=0 p99=0 refused=0
    for f in "$tmp/$config"-?-"$kind".result; do
        read -r r p x <"$f"
        rate=$((rate + r))
        refused=$((refused + x))
        p99=$(awk -v a="$p99" -v b="$p" 'BEGIN { print (b > a ? b : a) }')
    done
    echo "$config $kind $rate $p99 $refused $round" >>"$results"
}

port_b=""
round=1
start sqlite-a "$cpu_a" "$tmp/directory.db" port_a
measure sqlite ingest
measure sqlite list
stop_all

for round in $(seq "$rounds"); do
    new_database db
    start pg-one-a "$cpu_a" "$db" port_a
    measure pg-one ingest
    measure pg-one list
    measure pg-one-128 ingest $((2 * connections))
    measure pg-one-128 list $((2 * connections))
    stop_all
    drop_database

    new_database db
    start pg-two-a "$cpu_a" "$db" port_a
    start pg-two-b "$cpu_b" "$db" port_b
    measure pg-two ingest
    measure pg-two list
    stop_all
    port_b=""
    drop_database
done

echo "each instance on $cpus CPUs, a wrk with $connections connections per instance, ${duration}s a run;"
echo "medians of $rounds rounds for PostgreSQL;" \
    "checkpoints during the measurements: $(grep -c 'checkpoint starting: [^i]' "$tmp/server.log")"
awk '
    function median(list,    n, v, i, j, t) {
        n = split(list, v, " ")
        for (i = 2; i <= n; i++)
            for (j = i; j > 1 && v[j - 1] + 0 > v[j] + 0; j--) {
                t = v[j]; v[j] = v[j - 1]; v[j - 1] = t
            }
        return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    {
        key = $1 SUBSEP $2
        if (!(key in rates)) order[++configs] = key
        rates[key] = rates[key] " " $3
        p99s[key] = p99s[key] " " $4
        refused[key] += $5
        byRound[$1, $2, $6] = $3
        if ($5 > 0) bad = 1
    }
    END {
        printf "%-10s %-7s %12s %10s %9s\n", "config", "load", "requests/s", "p99 ms", "refused"
        for (i = 1; i <= configs; i++) {
            split(order[i], part, SUBSEP)
            rate[order[i]] = median(rates[order[i]])
            printf "%-10s %-7s %12d %10.3f %9d\n", part[1], part[2], rate[order[i]],
                median(p99s[order[i]]), refused[order[i]]
        }
        for (k = 0; k < 2; k++) {
            kind = k ? "list" : "ingest"
            ratio = rate["pg-two", kind] / rate["pg-one", kind]
            printf "two instances / one, %-7s %6.2f  (goal 1.6: %s)\n", kind, ratio,
                (ratio >= 1.6 ? "met" : "MISSED")
            rounds = ""
            for (r = 1; ("pg-one", kind, r) in byRound; r++)
                rounds = rounds sprintf(" %.2f", byRound["pg-two", kind, r] / byRound["pg-one", kind, r])
            printf "  each round:%s\n", rounds
            printf "  against one instance with 128 connections: %.2f\n",
                rate["pg-two", kind] / rate["pg-one-128", kind]
        }
        exit bad
    }
' "$results" || { echo "FAILED: some requests were refused" >&2; exit 1; }
