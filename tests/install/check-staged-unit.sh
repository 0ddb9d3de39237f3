#!/bin/sh
# Stages the install as a package build would (DESTDIR, the configured
# prefix) and checks that the service's unit starts the program where the
# staged tree puts it, then lets systemd-analyze verify the unit where it
# is available.
# Usage: check-staged-unit.sh BUILD_DIR STAGE BINDIR UNITDIR
# (BINDIR, UNITDIR: absolute, as on the installed system)
set -eu
build=$1 stage=$2 bindir=$3 unitdir=$4
name=quillon-directory

fail() {
    echo "staged unit: $*" >&2
    exit 1
}

rm -rf "$stage"
DESTDIR=$stage cmake --install "$build" >/dev/null

unit=$unitdir/$name.service
[ -f "$stage$unit" ] || fail "$unit is not in the staged tree"
exec_start=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$stage$unit")
[ "$exec_start" = "$bindir/$name" ] || fail "ExecStart= names '$exec_start', not $bindir/$name"
[ -x "$stage$exec_start" ] || fail "$exec_start is not executable in the staged tree"
! grep -n '@[A-Za-z_]*@' "$stage$unit" || fail "$unit holds a value the configure did not fill"

if ! command -v systemd-analyze >/dev/null; then
    echo "staged unit: ok (no systemd-analyze here: the unit's syntax is unchecked)"
    exit 0
fi
# verify resolves the unit's dependencies and its program inside --root, so
# the root is the staged tree plus the system's targets and slices.
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
cp -a "$stage/." "$root/"
mkdir -p "$root/usr/lib/systemd/system"
for dir in /usr/lib/systemd/system /lib/systemd/system; do
    [ -d "$dir" ] || continue
    find "$dir" -maxdepth 1 \( -name '*.target' -o -name '*.slice' \) \
        -exec cp -P {} "$root/usr/lib/systemd/system/" \;
    break
done
# Exit status 0 goes with warnings about lines it ignored; any output is one.
out=$(systemd-analyze verify --root="$root" --man=no "$unit" 2>&1) ||
    fail "systemd-analyze verify failed: $out"
[ -z "$out" ] || fail "systemd-analyze verify: $out"
echo "staged unit: ok"
