#!/bin/sh
# Builds two-object trees in which one folder takes a symbol from another and
# expects check-link-layers.sh to refuse each forbidden edge, naming it, and
# to pass each allowed one; then checks the real build passes.
# Usage: check-link-layers-test.sh BUILD_DIR [COMPILER]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: check-link-layers-test.sh BUILD_DIR [COMPILER]}
cxx=${2:-c++}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# user folder | definer folder | refused?
cat >"$work/cases" <<'CASES'
platform|res|yes
platform|app|yes
res|feeds|yes
service|platform|yes
platform|service|yes
directory|service|yes
feeds|app|no
app|episodes|no
res|platform|no
CASES

failed=0
while IFS='|' read -r user definer refused; do
    tree="$work/tree"
    rm -rf "$tree"
    mkdir -p "$tree/$user/CMakeFiles/probe.dir" "$tree/$definer/CMakeFiles/probe.dir"
    echo 'int Probe(); int User() { return Probe(); }' >"$work/user.cpp"
    echo 'int Probe() { return 1; }' >"$work/definer.cpp"
    "$cxx" -c "$work/user.cpp" -o "$tree/$user/CMakeFiles/probe.dir/user.o"
    "$cxx" -c "$work/definer.cpp" -o "$tree/$definer/CMakeFiles/probe.dir/definer.o"
    if "$here/check-link-layers.sh" "$tree" >/dev/null 2>"$work/err"; then
        if [ "$refused" = yes ]; then
            echo "link layer rules: $user -> $definer was not refused" >&2
            failed=1
        fi
    elif [ "$refused" = no ]; then
        echo "link layer rules: $user -> $definer was refused: $(cat "$work/err")" >&2
        failed=1
    elif ! grep -q "$user -> $definer is not an allowed edge" "$work/err"; then
        echo "link layer rules: $user -> $definer refused without naming it: $(cat "$work/err")" >&2
        failed=1
    fi
done <"$work/cases"

"$here/check-link-layers.sh" "$build" >/dev/null || failed=1
[ "$failed" = 0 ] && echo "link layer rules: every probe caught"
exit "$failed"
