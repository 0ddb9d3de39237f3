#!/bin/sh
# Installs the Debian packages a target needs, only those that are missing,
# so that a second run costs nothing.
#   run   what building and running Quillon needs
#   test  that, plus the tests, the format check and the benchmarks
set -eu

RUN_PACKAGES="
  cmake ninja-build g++ make pkgconf dbus-daemon
  qt6-base-dev libgl-dev shared-mime-info
  libcurl4-openssl-dev ca-certificates
  libboost-dev libsqlite3-dev libpq-dev libpugixml-dev
"
TEST_PACKAGES="
  clang-format postgresql
  libcpp-httplib-dev libssl-dev zlib1g-dev libbrotli-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  curl time libxml2-utils nginx-light wget wrk xvfb libxcb1-dev
  desktop-file-utils appstream
  clang libclang-rt-14-dev
"

case "${1:-test}" in
    run) PACKAGES="$RUN_PACKAGES" ;;
    test) PACKAGES="$RUN_PACKAGES $TEST_PACKAGES" ;;
    *)
        echo "usage: $0 run|test" >&2
        exit 2
        ;;
esac

if ! command -v dpkg-query >/dev/null || ! command -v apt-get >/dev/null; then
  echo "install-deps: not a Debian system; install the equivalents of these packages:" >&2
  echo "$PACKAGES" | tr -s ' \n' ' ' >&2
  echo >&2
  exit 1
fi

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "install-deps: missing packages:$missing" >&2
    echo "install-deps: run this as root (or install sudo), or have them installed, then try again" >&2
    exit 1
  fi
  SUDO="sudo"
fi
echo "Installing:$missing"
# sudo resets the environment, so the setting goes through env.
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
