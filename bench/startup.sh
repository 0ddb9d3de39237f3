#!/bin/bash
# The start-up benchmark: two starts of Quillon, each beside a peer built by
# this build with the same compiler, flags and Qt, interleaved in one run:
#   window   exec to the main window mapped (quillon --root DIR, an existing
#            feed list) beside a Qt Widgets hello-world (bench_hello_widgets)
#   version  exec to exit of quillon --version beside a program that links
#            Qt Widgets and prints one line (bench_bare_qt)
# Windows are timed on an X server of its own (Xvfb) without a window
# manager, with a session bus of its own, by startup_timer, which watches the
# root window for the map. One warm-up start of each is not counted; then
# RUNS (default 60) of each, and it prints the medians and the ratios.
# Goals: both ratios at most 1.05.
#
#   bench/startup.sh [BUILD_DIR]      (default: build)
# Needs Xvfb (xvfb) and dbus-run-session (dbus-daemon). Exits 1 when a start
# failed; a missed goal is only reported.
set -eu

build=${1:-build}
runs=${RUNS:-60}
quillon=$build/app/quillon
hello=$build/bench/startup/bench_hello_widgets
bare=$build/bench/startup/bench_bare_qt
timer=$build/bench/startup/startup_timer

for bin in "$quillon" "$hello" "$bare" "$timer"; do
    if [ ! -x "$bin" ]; then
        echo "missing $bin: build $build first" >&2
        exit 2
    fi
done
for tool in Xvfb dbus-run-session; do
    if ! command -v "$tool" >/dev/null; then
        echo "missing $tool" >&2
        exit 2
    fi
done

# Everything below runs on a session bus of its own.
if [ -z "${STARTUP_BENCH_BUS:-}" ]; then
    STARTUP_BENCH_BUS=1 exec dbus-run-session -- "$0" "$@"
fi

tmp=$(mktemp -d)
xvfb_pid=""
# shellcheck disable=SC2317  # reached through the trap
cleanup() {
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A free display number, chosen by the server itself.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$tmp/display" ] && break
    sleep 0.05
done
if [ ! -s "$tmp/display" ]; then
    echo "Xvfb did not start:" >&2
    cat "$tmp/xvfb.log" >&2
    exit 1
fi
export DISPLAY=":$(head -n1 "$tmp/display")"
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY
export XDG_RUNTIME_DIR=$tmp/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"

root=$tmp/root
mkdir -p "$root/podcast"
printf '300\nhttp://a.example/feed.xml\nhttp://b.example/feed.xml\nhttp://c.example/feed.xml\n' \
    >"$root/podcast/podcast.txt"

# one KIND FILE MODE PROGRAM ARGS...: one timed start, its milliseconds
# appended to FILE.
one() {
    local file=$1
    shift
    if ! "$timer" "$@" >>"$file"; then
        echo "FAILED: $*" >&2
        exit 1
    fi
}

# round DIR SWAP: one start of each; with SWAP 1 each peer goes first, so
# that neither side always follows the same start (a window's teardown on
# the X server runs on into whatever starts next).
round() {
    local into=$1 swap=$2
    local window_quillon=(one "$into/window.quillon" mapped "$quillon" --root "$root")
    local window_peer=(one "$into/window.peer" mapped "$hello")
    local version_quillon=(one "$into/version.quillon" exit "$quillon" --version)
    local version_peer=(one "$into/version.peer" exit "$bare")
    if [ "$swap" = 1 ]; then
        "${window_peer[@]}"
        "${window_quillon[@]}"
        "${version_peer[@]}"
        "${version_quillon[@]}"
    else
        "${window_quillon[@]}"
        "${window_peer[@]}"
        "${version_quillon[@]}"
        "${version_peer[@]}"
    fi
}

mkdir "$tmp/warm" "$tmp/runs"
round "$tmp/warm" 0
for i in $(seq "$runs"); do
    round "$tmp/runs" $((i % 2))
done

median() {
    sort -n "$1" | awk '{ v[NR] = $1 } END {
        if (NR % 2) printf "%.1f", v[(NR + 1) / 2];
        else printf "%.1f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "Start-up, $runs runs each, medians (Xvfb, no window manager, own session bus):"
echo
echo "| start | Quillon | peer | peer's time | ratio | goal |"
echo "|---|---|---|---|---|---|"
report() {
    local what=$1 kind=$2 peer=$3
    local mine theirs ratio verdict
    mine=$(median "$tmp/runs/$kind.quillon")
    theirs=$(median "$tmp/runs/$kind.peer")
    ratio=$(awk -v a="$mine" -v b="$theirs" 'BEGIN { printf "%.2f", a / b }')
    verdict=$(awk -v r="$ratio" 'BEGIN { print (r <= 1.05) ? "met" : "NOT MET" }')
    echo "| $what | $mine ms | $peer | $theirs ms | $ratio | ≤ 1.05: $verdict |"
}
report "exec to the main window mapped" window "Qt Widgets hello-world"
report "\`quillon --version\`" version "a program linking Qt Widgets"
