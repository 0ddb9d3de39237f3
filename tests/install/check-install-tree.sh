#!/bin/sh
# Installs the build into PREFIX and checks the tree file by file: exactly
# the expected files, each one the same as its source, the icons of the
# sizes their folders name, and the desktop entry, metainfo and man page
# agreeing with the program.
# Usage: check-install-tree.sh BUILD_DIR SOURCE_DIR PREFIX LIBDIR [--with-service]
# (LIBDIR: the build's library folder under the prefix, e.g. lib)
set -eu
build=$1 source=$2 prefix=$3 libdir=$4
with_service=${5:-}
id=io.github.quillon.Quillon

fail() {
    echo "install tree: $*" >&2
    exit 1
}

rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

sizes="16 22 24 32 48 64 128 256"
expected=$(
    echo bin/quillon
    echo "$libdir/quillon/quillon-http.so"
    echo share/applications/$id.desktop
    echo share/metainfo/$id.metainfo.xml
    for size in $sizes; do
        echo share/icons/hicolor/${size}x${size}/apps/$id.png
    done
    echo share/icons/hicolor/scalable/apps/$id.svg
    echo share/man/man1/quillon.1
    echo share/doc/quillon/LICENSE
    echo share/doc/quillon/README.md
    if [ "$with_service" = --with-service ]; then
        echo bin/quillon-directory
        echo share/man/man1/quillon-directory.1
        echo lib/systemd/system/quillon-directory.service
        echo share/quillon-directory/default-feeds.opml
    fi
)
lists=$(mktemp -d)
trap 'rm -rf "$lists"' EXIT
printf '%s\n' "$expected" | sort >"$lists/expected"
(cd "$prefix" && find . ! -type d | sed 's|^\./||' | sort) >"$lists/found"
missing=$(comm -23 "$lists/expected" "$lists/found")
extra=$(comm -13 "$lists/expected" "$lists/found")
[ -z "$missing" ] || fail "missing: $missing"
[ -z "$extra" ] || fail "not expected: $extra"

# The programs run from where they were put.
[ -x "$prefix/bin/quillon" ] || fail "bin/quillon is not executable"
version=$("$prefix/bin/quillon" --version) || fail "bin/quillon --version failed"
case $version in "quillon "*) ;; *) fail "bin/quillon --version said: $version" ;; esac
if [ "$with_service" = --with-service ]; then
    [ -x "$prefix/bin/quillon-directory" ] || fail "bin/quillon-directory is not executable"
    version=$("$prefix/bin/quillon-directory" --version) ||
        fail "bin/quillon-directory --version failed"
    case $version in "quillon-directory "*) ;; *) fail "quillon-directory --version said: $version" ;; esac
fi

# Data files are installed as they are in the tree.
same() {
    cmp -s "$source/$1" "$prefix/$2" || fail "$2 differs from $1"
    [ ! -x "$prefix/$2" ] || fail "$2 is executable"
}
same data/$id.desktop share/applications/$id.desktop
same data/$id.metainfo.xml share/metainfo/$id.metainfo.xml
same data/quillon.1 share/man/man1/quillon.1
same LICENSE share/doc/quillon/LICENSE
if [ "$with_service" = --with-service ]; then
    same service/quillon-directory.1 share/man/man1/quillon-directory.1
    same service/default-feeds.opml share/quillon-directory/default-feeds.opml
fi
same README.md share/doc/quillon/README.md
for size in $sizes; do
    icon=share/icons/hicolor/${size}x${size}/apps/$id.png
    same data/icons/hicolor/${size}x${size}/apps/$id.png "$icon"
    # A PNG names its width and height in bytes 16 to 23, big-endian.
    dims=$(od -An -tu1 -j16 -N8 "$prefix/$icon" |
        awk '{ print ($1*16777216+$2*65536+$3*256+$4) "x" ($5*16777216+$6*65536+$7*256+$8) }')
    [ "$dims" = "${size}x${size}" ] || fail "$icon is $dims"
done
svg=share/icons/hicolor/scalable/apps/$id.svg
same data/icons/hicolor/scalable/apps/$id.svg "$svg"
grep -q '^<svg xmlns="http://www.w3.org/2000/svg"' "$prefix/$svg" || fail "$svg is no SVG"

# The desktop entry starts an installed program and names an installed icon;
# the metainfo launches that entry.
desktop=$prefix/share/applications/$id.desktop
exec=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[ -x "$prefix/bin/$exec" ] || fail "Exec=$exec is not in bin/"
[ "$(sed -n 's/^Icon=//p' "$desktop")" = "$id" ] || fail "Icon= is not $id"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" \
    "$prefix/share/metainfo/$id.metainfo.xml" || fail "the metainfo does not launch $id.desktop"
grep -q "<id>$id</id>" "$prefix/share/metainfo/$id.metainfo.xml" || fail "the metainfo's id is not $id"

# Every option a program lists is in its man page.
check_options() {
    options=$("$prefix/bin/$1" --help | grep -o -- '--[a-z][a-z-]*' | sort -u)
    [ -n "$options" ] || fail "$1 --help lists no options"
    man=$(sed 's/\\-/-/g' "$prefix/share/man/man1/$1.1")
    for option in $options; do
        printf '%s\n' "$man" | grep -qE -- "(^|[^a-z-])$option([^a-z-]|\$)" ||
            fail "$1.1 does not mention $option"
    done
}
check_options quillon
if [ "$with_service" = --with-service ]; then
    check_options quillon-directory
fi
echo "install tree: ok"
