#!/bin/sh
# Installs the Debian packages the build, the tests and the benchmarks need,
# only those that are missing, so that a second run costs nothing.
set -eu

PACKAGES="
  cmake ninja-build g++ make pkgconf clang-format dbus-daemon
  qt6-base-dev libgl-dev
  libcurl4-openssl-dev ca-certificates
  libcpp-httplib-dev libssl-dev zlib1g-dev libbrotli-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  curl time libxml2-utils
"

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing:$missing"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
