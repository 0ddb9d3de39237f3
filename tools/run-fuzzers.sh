#!/bin/sh
# Runs every fuzz program of a QUILLON_FUZZ build for SECONDS each, from its
# committed seeds (the folder BUILD/fuzz/targets.txt names beside it) and
# what earlier runs found (BUILD/fuzz/found/NAME). Stops at the first program
# that fails.
set -eu
cd "$(dirname "$0")/.."

build=${1:?usage: run-fuzzers.sh BUILD SECONDS}
seconds=${2:?usage: run-fuzzers.sh BUILD SECONDS}

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/.ci/lsan.supp:print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

tab=$(printf '\t')
while IFS=$tab read -r name corpus; do
    [ -n "$name" ] || continue
    found="$build/fuzz/found/$name"
    mkdir -p "$found" "$build/fuzz/crashes"
    echo "fuzz: $name for ${seconds}s"
    "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$build/fuzz/crashes/$name-" \
        "$found" "$corpus"
done < "$build/fuzz/targets.txt"
echo "fuzz: ok"
