#!/bin/sh
# Application folders reach Qt, libcurl and POSIX only through platform/.
# Qt's include paths are not given to them, so a Qt include fails to build;
# libcurl's and POSIX's headers sit on the default path, hence this check.
set -eu
cd "$(dirname "$0")/.."

pattern='^[[:space:]]*#[[:space:]]*include[[:space:]]*<(curl/|Q[A-Za-z]|unistd\.h|fcntl\.h|dirent\.h|pwd\.h|pthread\.h|poll\.h|dlfcn\.h|termios\.h|sys/|netinet/|arpa/|netdb\.h)'
found=$(grep -rEn "$pattern" app feeds net episodes directory res 2>/dev/null || true)
if [ -n "$found" ]; then
    echo "Only platform/ may include Qt, libcurl or POSIX headers:" >&2
    echo "$found" >&2
    exit 1
fi
echo "layers: ok"
