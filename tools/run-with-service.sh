#!/bin/sh
# `make run`: starts a local directory service on loopback, points Quillon at
# it and stops the service when Quillon's window closes.
#   tools/run-with-service.sh BUILD_DIR [quillon arguments...]
set -eu
build=${1:?build folder}
shift

root=${QUILLON_ROOT:-${XDG_DATA_HOME:-$HOME/.local/share}/quillon}
state="$root/directory-service"
db="$state/directory.db"
log="$state/service.log"
mkdir -p "$state"

# A fresh store starts with the shipped feeds, so the first listing is not empty.
if [ ! -e "$db" ]; then
    "$build/service/quillon-directory" --db "$db" --import "$(dirname "$0")/../service/default-feeds.opml"
fi

: >"$log"
# It checks reported feeds as a real directory does. It listens on loopback
# only, so only this machine can make it fetch; feeds on this machine or the
# local network are allowed, for trying Quillon against a feed of one's own.
# The starting feeds are listed once the service could fetch them.
"$build/service/quillon-directory" --listen 127.0.0.1:0 --db "$db" --threads 2 \
    --allow-private-feeds 2>>"$log" &
service=$!
app=""
stop() {
    [ -n "$app" ] && kill -TERM "$app" 2>/dev/null
    kill -TERM "$service" 2>/dev/null
    wait 2>/dev/null || true
}
trap stop EXIT
trap 'stop; exit 130' INT TERM

port=""
tries=0
while [ -z "$port" ]; do
    port=$(sed -n 's/^quillon-directory: listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$log")
    if [ -z "$port" ]; then
        if ! kill -0 "$service" 2>/dev/null || [ "$tries" -ge 500 ]; then
            echo "the directory service did not start; see $log" >&2
            exit 1
        fi
        tries=$((tries + 1))
        sleep 0.01
    fi
done
echo "directory service on http://127.0.0.1:$port (log: $log)"

QUILLON_SERVICE_BASE="http://127.0.0.1:$port" "$build/app/quillon" "$@" &
app=$!
status=0
wait "$app" || status=$?
app=""
exit "$status"
