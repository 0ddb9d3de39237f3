#!/bin/sh
# Installs a service-only build into PREFIX and checks the tree: exactly the
# service's files, each the same as its source, a program that runs and
# loads no Qt (libcurl it needs to fetch reported feeds), a unit that starts
# the installed program, and every option in the man page.
# Usage: check-install.sh BUILD_DIR SOURCE_DIR PREFIX UNIT_BINDIR
# (UNIT_BINDIR: the bindir the build was configured with, which the unit names)
set -eu
build=$1 source=$2 prefix=$3 bindir=$4

fail() {
    echo "service install: $*" >&2
    exit 1
}

rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

expected=$(printf '%s\n' bin/quillon-directory share/man/man1/quillon-directory.1 \
    lib/systemd/system/quillon-directory.service share/quillon-directory/default-feeds.opml | sort)
found=$(cd "$prefix" && find . ! -type d | sed 's|^\./||' | sort)
[ "$found" = "$expected" ] || fail "installed:
$found
expected:
$expected"

for pair in service/quillon-directory.1:share/man/man1/quillon-directory.1 \
    service/default-feeds.opml:share/quillon-directory/default-feeds.opml; do
    cmp -s "$source/${pair%%:*}" "$prefix/${pair#*:}" || fail "${pair#*:} differs from ${pair%%:*}"
done

program=$prefix/bin/quillon-directory
version=$("$program" --version) || fail "--version failed"
case $version in "quillon-directory "*) ;; *) fail "--version said: $version" ;; esac
if libraries=$(ldd "$program" 2>/dev/null); then
    printf '%s\n' "$libraries" | grep -E 'libQt' && fail "the program links Qt"
fi

unit=$prefix/lib/systemd/system/quillon-directory.service
exec=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$unit")
[ "$exec" = "$bindir/quillon-directory" ] || fail "ExecStart=$exec, not $bindir/quillon-directory"

man=$(sed 's/\\-/-/g' "$prefix/share/man/man1/quillon-directory.1")
options=$("$program" --help | grep -o -- '--[a-z][a-z-]*' | sort -u)
[ -n "$options" ] || fail "--help lists no options"
for option in $options; do
    printf '%s\n' "$man" | grep -qE -- "(^|[^a-z-])$option([^a-z-]|\$)" ||
        fail "the man page does not mention $option"
done
echo "service install: ok"
