#!/bin/sh
# The installed unit's exposure as systemd rates it stays at 1.2 or below.
# Usage: check-unit-exposure.sh UNIT-FILE
set -eu
if ! command -v systemd-analyze >/dev/null 2>&1; then
    echo "systemd-analyze is not installed" >&2
    exit 77
fi
# The unit names the installed program, which need not exist here.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sed "s|^ExecStart=[^ ]*|ExecStart=/bin/true|" "$1" > "$work/quillon-directory.service"
systemd-analyze security --offline=yes --threshold=12 "$work/quillon-directory.service"
