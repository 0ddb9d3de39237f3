#!/bin/bash
# The feed-scan benchmark: the Offline scan of a generated cached feed into
# the real episode list, beside two peers reading the same file in the same
# run:
#   xmllint  xmllint --noout --stream FILE, libxml2's streaming parser: the
#            reference
#   grep     grep -c "<enclosure url=" FILE: the floor
#   scan     bench_scan FILE: one Podcast press with Offline checked, until
#            the whole list is on the screen
# For feeds of 20,000 and 200,000 items (about 6 and 60 MB) it prints the
# best time of each, its ratio to xmllint, and how the scan's time grew from
# the small feed to the large one. Goals: the scan of the large feed takes no
# longer than xmllint, and its time grows linearly with the items (at most
# 12 times for 10 times the items). The peers' times include the start of
# their process (a few milliseconds); the scan's does not include the start
# of Qt or the building of the window.
#
# Two comparisons follow, each run once:
#   accessible     the scan with Qt's accessibility active. The offscreen
#                  platform has no bridge to assistive technology, so there
#                  it is reported as unavailable; under an X server with a
#                  session bus it is measured, e.g.
#                    xvfb-run -a dbus-run-session -- env QT_QPA_PLATFORM=xcb \
#                      QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 bench/scan.sh build
#   one at a time  ONE_AT_A_TIME entries (default 20000, 0 skips it) put in
#                  the list each on its own and shown before the next, the
#                  way the scan must not fill it; it gives up after 30 s.
#
#   bench/scan.sh [BUILD_DIR]      (default: build)
# RUNS (default 3) sets the repeats. Needs xmllint (libxml2-utils). Exits 1
# when a run came out wrong; a missed goal is only reported.
set -eu

build=${1:-build}
runs=${RUNS:-3}
one_at_a_time=${ONE_AT_A_TIME:-20000}
scan_bin=$build/bench/scan/bench_scan
small=20000
large=200000

if [ ! -x "$scan_bin" ]; then
    echo "missing $scan_bin: build $build first" >&2
    exit 2
fi
for tool in xmllint grep timeout; do
    if ! command -v "$tool" >/dev/null; then
        echo "missing $tool" >&2
        exit 2
    fi
done
if [ -z "${EPOCHREALTIME:-}" ]; then
    echo "needs bash 5 (EPOCHREALTIME)" >&2
    exit 2
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
trap 'exit 130' INT TERM
# Qt's start-up complaint about a missing runtime folder is noise here.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    export XDG_RUNTIME_DIR=$tmp/runtime
    mkdir -m 700 "$XDG_RUNTIME_DIR"
fi

failed=0
fail() {
    echo "FAILED: $*" >&2
    failed=1
}

for items in $small $large; do
    "$scan_bin" --generate "$items" "$tmp/$items.xml"
    # Every run reads the file from the page cache.
    cat "$tmp/$items.xml" >/dev/null
done

# Results: one line per run, "tool items seconds".
results=$tmp/results
: >"$results"

# timed TOOL ITEMS COMMAND...: the wall time of one peer run.
timed() {
    local tool=$1 items=$2 start end
    shift 2
    start=$EPOCHREALTIME
    timeout 300 "$@" >"$tmp/out" || {
        fail "$tool, $items items"
        return
    }
    end=$EPOCHREALTIME
    echo "$tool $items $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')" \
        >>"$results"
}

# scan ITEMS [OPTION]: one bench_scan run; its line is
# "seconds S entries N list-seconds L platform P".
scan() {
    local items=$1 line
    shift
    line=$(timeout 300 "$scan_bin" "$@" "$tmp/$items.xml" 2>"$tmp/err") || {
        local status=$?
        cat "$tmp/err" >&2
        fail "bench_scan $*, $items items (status $status)"
        return
    }
    set -- $line
    [ "$4" = "$items" ] || fail "bench_scan listed $4 of $items entries"
    echo "scan $items $2" >>"$results"
}

for i in $(seq "$runs"); do
    for items in $small $large; do
        timed xmllint "$items" xmllint --noout --stream "$tmp/$items.xml"
        timed grep "$items" grep -c "<enclosure url=" "$tmp/$items.xml"
        [ "$(cat "$tmp/out")" = "$items" ] || fail "grep counted $(cat "$tmp/out") of $items"
        scan "$items"
    done
done

awk -v small="$small" -v large="$large" '
    {
        key = $1 " " $2
        if (!(key in best) || $3 < best[key]) best[key] = $3
    }
    END {
        printf "%-8s %8s %10s %11s\n", "tool", "items", "seconds", "vs xmllint"
        split("xmllint grep scan", tools, " ")
        split(small " " large, sizes, " ")
        for (s = 1; s <= 2; ++s) {
            for (t = 1; t <= 3; ++t) {
                key = tools[t] " " sizes[s]
                if (!(key in best)) continue
                ref = best["xmllint " sizes[s]]
                ratio = ref > 0 ? best[key] / ref : 0
                printf "%-8s %8d %10.4f %11.2f\n", tools[t], sizes[s], best[key], ratio
            }
        }
        growth = best["scan " small] > 0 ? best["scan " large] / best["scan " small] : 0
        printf "\nscan time, %d items over %d: %.1f (linear: %.0f)\n\n", large, small, growth, \
            large / small
        verdict("scan <= xmllint, " large " items", \
            ("scan " large) in best && best["scan " large] <= best["xmllint " large])
        verdict("scan grows linearly (<= 12x)", growth > 0 && growth <= 12)
    }
    function verdict(text, ok) { printf "%-36s %s\n", text, ok ? "met" : "MISSED" }
' "$results"

echo
# The AT-SPI bridge waits for the accessibility bus rather than starting
# it; asking the session bus for its address starts it.
if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v dbus-send >/dev/null; then
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
        org.a11y.Bus.GetAddress >/dev/null 2>&1 || true
fi
if line=$(timeout 300 "$scan_bin" --accessible "$tmp/$large.xml" 2>"$tmp/err"); then
    set -- $line
    echo "accessible: $4 entries in $2 s ($8 platform)"
else
    status=$?
    if [ "$status" = 3 ]; then
        echo "accessible: unavailable, $(cat "$tmp/err")"
    else
        cat "$tmp/err" >&2
        fail "bench_scan --accessible (status $status)"
    fi
fi

if [ "$one_at_a_time" != 0 ]; then
    if line=$(timeout 300 "$scan_bin" --one-at-a-time "$one_at_a_time" 2>"$tmp/err"); then
        set -- $line
        echo "one at a time: $4 entries in $2 s; the scan lists $small in" \
            "$(awk -v s="$small" '$1 == "scan" && $2 == s { if (b == "" || $3 < b) b = $3 }
                END { print b }' "$results") s"
        # A second line says where it gave up.
        shift 8
        if [ $# -gt 0 ]; then
            echo "  $*"
        fi
    else
        cat "$tmp/err" >&2
        fail "bench_scan --one-at-a-time"
    fi
fi

exit "$failed"
