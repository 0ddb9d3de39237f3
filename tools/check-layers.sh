#!/bin/sh
# The allowed edges between folders; any other include fails, naming the file
# and line. Qt's include paths are not given to application folders, so a Qt
# include fails to build there anyway; libcurl's and POSIX's headers sit on
# the default path, hence the system-header rule.
#
#   app                      -> res, platform
#   feeds, net               -> app, res, platform
#   episodes, directory      -> app, res, platform, net (each runs a fetch variant)
#   res                      -> platform
#   platform                 -> only itself
#   every folder             -> itself
#   Application folders never reach platform/qt/, platform/detail/ or
#   platform/Testing.h, and only platform/ includes Qt, libcurl or POSIX.
#   service/ includes nothing of the client, nor Qt, and libcurl only in the
#   fetch of reported feeds (service/FeedFetch.cpp); the client nothing of
#   service/ nor of tests/ (whose seams are for tests).
#
# Usage: check-layers.sh [ROOT]   (default: the repository holding this script)
set -eu
cd "${1:-$(dirname "$0")/..}"

folders=""
for folder in app feeds net episodes directory res platform service; do
    [ -d "$folder" ] && folders="$folders $folder"
done

find $folders -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' \) -print0 |
    xargs -0 -r grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' |
    LC_ALL=C awk '
BEGIN {
    allowed["app"] = "res platform"
    allowed["feeds"] = allowed["net"] = "app res platform"
    allowed["episodes"] = allowed["directory"] = "app res platform net"
    allowed["res"] = "platform"
    allowed["platform"] = ""
    split("app feeds net episodes directory res platform service", list, " ")
    for (i in list) project[list[i]] = 1
    system_header = "^(curl/|Q[A-Za-z]|unistd\\.h$|fcntl\\.h$|dirent\\.h$|pwd\\.h$|pthread\\.h$|poll\\.h$|dlfcn\\.h$|termios\\.h$|sys/|netinet/|arpa/|netdb\\.h$)"
    bad = 0
}
# A path from the root of the tree: "../x/y.h" from "a/b/c.cpp" is "a/x/y.h".
function resolve(file, target,    dir, parts, n, i, out, k) {
    if (target !~ /^\.\.?\//) return target
    dir = file
    sub(/\/[^\/]*$/, "", dir)
    n = split(dir "/" target, parts, "/")
    k = 0
    for (i = 1; i <= n; i++) {
        if (parts[i] == "." || parts[i] == "") continue
        if (parts[i] == "..") { if (k > 0) k--; continue }
        out[++k] = parts[i]
    }
    target = ""
    for (i = 1; i <= k; i++) target = target (i > 1 ? "/" : "") out[i]
    return target
}
function fail(why) {
    print where ": " why > "/dev/stderr"
    bad = 1
}
{
    # file:line:text
    first = index($0, ":")
    file = substr($0, 1, first - 1)
    rest = substr($0, first + 1)
    second = index(rest, ":")
    where = file ":" substr(rest, 1, second - 1)
    text = substr(rest, second + 1)
    sub(/^[^"<]*["<]/, "", text)
    target = text
    sub(/[">].*$/, "", target)
    target = resolve(file, target)

    from = file
    sub(/\/.*$/, "", from)
    top = target
    if (index(top, "/") > 0) sub(/\/.*$/, "", top); else top = ""

    if (from == "service") {
        if (top in project && top != "service")
            fail("service/ may not include the client'"'"'s " target)
        else if (target ~ /^Q[A-Za-z]/)
            fail("service/ does not use Qt: " target)
        else if (target ~ /^curl\// && file != "service/FeedFetch.cpp")
            fail("service/ uses libcurl only in service/FeedFetch.cpp: " target)
        next
    }
    if (top == "service") { fail("the client may not include " target); next }
    if (top == "tests") { fail("the client may not include the tests'"'"' " target); next }
    if (from != "platform" && target ~ system_header) {
        fail("only platform/ may include Qt, libcurl or POSIX headers: " target)
        next
    }
    if (!(top in project) || top == from) next
    if (from != "platform" && (target ~ /^platform\/(qt|detail)\// || target == "platform/Testing.h")) {
        fail(from "/ may not include " target " (the layer'"'"'s own or test-only)")
        next
    }
    n = split(allowed[from], may, " ")
    for (i = 1; i <= n; i++) if (may[i] == top) next
    fail(from "/ may not include " target " (it may include " (n ? allowed[from] : "only itself") ")")
}
END { exit bad }
' || {
    echo "layers: includes outside the allowed edges (see tools/check-layers.sh)" >&2
    exit 1
}
echo "layers: ok"
