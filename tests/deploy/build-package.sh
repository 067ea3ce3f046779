#!/usr/bin/env bash
# Builds the Debian package the deployment tests install: cpack -G DEB from
# its own tree (BUILD_DIR/deb-package) configured for /usr, as the README
# says; checks that shlibdeps found the shared libraries.
#   build-package.sh BUILD_DIR
set -uo pipefail
BUILD_DIR="$(cd "$1" && pwd)"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# shellcheck source=installed-logger.sh
source "$(dirname "${BASH_SOURCE[0]}")/installed-logger.sh"

TREE="$BUILD_DIR/deb-package"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/dadu-deb-build.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT

cmake -S "$ROOT" -B "$TREE" -DCMAKE_INSTALL_PREFIX=/usr -DDADU_BUILD_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$WORK/configure.log" 2>&1 || fail "configure: $(tail "$WORK/configure.log")"
cmake --build "$TREE" -j2 >"$WORK/build.log" 2>&1 || fail "build: $(grep -m 20 -i error "$WORK/build.log")"
rm -f "$TREE"/dadudazav_*.deb
(cd "$TREE" && cpack -G DEB) >"$WORK/cpack.log" 2>&1 || fail "cpack: $(tail "$WORK/cpack.log")"
deb="$(ls "$TREE"/dadudazav_*.deb)"
depends="$(dpkg-deb -f "$deb" Depends)"
case "$depends" in
  *libodbc2*libqt5core5a*) ;;
  *) fail "Depends lacks the shared libraries: $depends" ;;
esac
echo "built $deb"
