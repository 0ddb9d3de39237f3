#!/bin/sh
# The edges between folders as the linker sees them: for each folder's
# objects, the symbols they take from another folder's objects (nm over a
# build). Includes are checked by check-layers.sh; a declaration can hide an
# edge from that check (a function declared in platform/ but defined in
# res/), this one cannot. The edges allowed are pinned here:
#
#   app, feeds, net, episodes, directory -> one another, res, platform
#       (the main dialog is one class whose handlers live in several folders)
#   res                                  -> platform
#   platform                             -> only itself
#   service/                             -> only itself, and nothing of the
#                                           client takes anything of it
#
# Usage: check-link-layers.sh BUILD_DIR
set -eu
build=${1:?usage: check-link-layers.sh BUILD_DIR}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

found=0
for folder in app feeds net episodes directory res platform service; do
    [ -d "$build/$folder/CMakeFiles" ] || continue
    # Only the folder's own targets: tests and fuzz programs below it have
    # their own folders.
    find "$build/$folder/CMakeFiles" -name '*.o' | sort >"$work/$folder.objects"
    [ -s "$work/$folder.objects" ] || continue
    found=1
    # Strong definitions only: inline functions and template instances are
    # weak and defined wherever they are used.
    xargs nm --defined-only <"$work/$folder.objects" 2>/dev/null |
        awk -v f="$folder" 'NF >= 3 && $2 ~ /^[TDBRG]$/ { print $3, f }' >>"$work/defined"
    xargs nm --undefined-only <"$work/$folder.objects" 2>/dev/null |
        awk -v f="$folder" '$1 == "U" { print $2, f }' | sort -u >>"$work/used"
done
[ "$found" = 1 ] || { echo "link layers: no objects under $build" >&2; exit 1; }

sort -u "$work/defined" -o "$work/defined"
sort "$work/used" -o "$work/used"
# symbol user definer, for each symbol one folder takes from another
join "$work/used" "$work/defined" | awk '$2 != $3' >"$work/edges"

LC_ALL=C awk '
BEGIN {
    client = "app feeds net episodes directory"
    n = split(client, list, " ")
    for (i = 1; i <= n; i++) {
        for (j = 1; j <= n; j++) allowed[list[i] " " list[j]] = 1
        allowed[list[i] " res"] = allowed[list[i] " platform"] = 1
    }
    allowed["res platform"] = 1
    bad = 0
}
{
    if (($2 " " $3) in allowed) next
    key = $2 " -> " $3
    if (!(key in shown)) {
        shown[key] = 1
        print "link layers: " key " is not an allowed edge; it takes " $1 > "/dev/stderr"
    }
    bad = 1
}
END { exit bad }
' "$work/edges" || {
    echo "link layers: symbols taken across a forbidden edge (see tools/check-link-layers.sh)" >&2
    exit 1
}
echo "link layers: ok"
