#!/bin/sh
# Installs the Debian packages a target needs, only those that are missing,
# so that a second run costs nothing.
#   run    what building and running Quillon needs
#   test   that, plus the tests and the format check
#   bench  that, plus the peers and load tools the benchmarks run
# Servers among them (PostgreSQL, nginx) are wanted for their programs only:
# nothing installed here is started, enabled at boot, or given a cluster.
set -eu

RUN_PACKAGES="
  cmake ninja-build g++ make pkgconf dbus-daemon
  qt6-base-dev libgl-dev shared-mime-info
  libcurl4-openssl-dev ca-certificates
  libboost-dev libsqlite3-dev libpq-dev libpugixml-dev
"
# libxcb1-dev: the benchmarks are built with the tests so that they keep
# compiling; only running them needs the bench set.
TEST_PACKAGES="
  clang-format postgresql
  libcpp-httplib-dev libssl-dev zlib1g-dev libbrotli-dev
  libgtest-dev libgmock-dev libxcb1-dev
  desktop-file-utils appstream libxml2-utils
  clang libclang-rt-14-dev
"
BENCH_PACKAGES="
  libbenchmark-dev curl time nginx-light wget wrk xvfb
"

case "${1:-test}" in
    run) PACKAGES="$RUN_PACKAGES" ;;
    test) PACKAGES="$RUN_PACKAGES $TEST_PACKAGES" ;;
    bench) PACKAGES="$RUN_PACKAGES $TEST_PACKAGES $BENCH_PACKAGES" ;;
    *)
        echo "usage: $0 run|test|bench" >&2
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

# What the system holds before, so that only what this install adds is undone.
links() {
    find /etc/systemd/system -path '*.wants/*' -o -path '*.requires/*' 2>/dev/null | sort
}
sysv_links() {
    ls /etc/rc[2-5].d/S* 2>/dev/null | sort || true
}
clusters() {
    ls -d /etc/postgresql/*/*/ 2>/dev/null | sort || true
}
links_before=$(links)
sysv_before=$(sysv_links)
clusters_before=$(clusters)

# Undoes what the install did beyond putting files in place, also when it
# stopped half-way.
undo_side_effects() {
    # Units it enabled at boot go back to disabled. A unit whose links are
    # gone counts as disabled by the administrator, so an upgrade keeps it so.
    for link in $(printf '%s\n' "$(links)" | grep -vxF -e "$links_before" -e ''); do
        unit=${link##*/}
        if command -v systemctl >/dev/null; then
            $SUDO systemctl disable --quiet "$unit" || true
        fi
        $SUDO rm -f "$link"
        echo "install-deps: $unit stays disabled"
    done
    # The same for a machine booted by sysvinit.
    for link in $(printf '%s\n' "$(sysv_links)" | grep -vxF -e "$sysv_before" -e ''); do
        script=${link##*/S[0-9][0-9]}
        $SUDO update-rc.d "$script" disable >/dev/null 2>&1 || $SUDO rm -f "$link"
    done
    # A package's first install makes a distribution cluster
    # (postgresql-common); the tests make clusters of their own.
    for dir in $(printf '%s\n' "$(clusters)" | grep -vxF -e "$clusters_before" -e ''); do
        cluster=${dir%/}
        name=${cluster##*/}
        version=${cluster%/*}
        version=${version##*/}
        $SUDO pg_dropcluster --stop "$version" "$name" || continue
        $SUDO rmdir "/etc/postgresql/$version" "/var/lib/postgresql/$version" 2>/dev/null || true
        echo "install-deps: removed the cluster $version/$name the install made"
    done
}

# Debian's maintainer scripts start what they install unless policy-rc.d
# says no (101: action forbidden). One that is already there is the
# administrator's and stays as it is.
policy=/usr/sbin/policy-rc.d
own_policy=""
if [ ! -e "$policy" ]; then
    $SUDO sh -c "printf '#!/bin/sh\nexit 101\n' >$policy && chmod 755 $policy"
    own_policy=1
fi
cleanup() {
    undo_side_effects
    [ -z "$own_policy" ] || $SUDO rm -f "$policy"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "Installing:$missing"
# sudo resets the environment, so the setting goes through env.
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
