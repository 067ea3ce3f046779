#!/usr/bin/env bash
# Debian's package checker on the built package: no error and no warning
# (information and pedantic remarks are allowed).
#   lintian-test.sh BUILD_DIR
set -uo pipefail
BUILD_DIR="$(cd "$1" && pwd)"
# shellcheck source=installed-logger.sh
source "$(dirname "${BASH_SOURCE[0]}")/installed-logger.sh"

command -v lintian >/dev/null || fail "lintian is not installed (scripts/install-deps.sh installs it)"
deb="$(ls "$BUILD_DIR"/deb-package/dadudazav_*.deb 2>/dev/null | head -n 1)"
[ -n "$deb" ] || fail "no package in $BUILD_DIR/deb-package (deploy_package_build makes it)"
# lintian says it prefers not to run as root; the remark is no finding.
out="$(lintian --fail-on error,warning "$deb" 2>&1)"
rc=$?
findings="$(grep -E '^[EW]: ' <<<"$out")"
[ "$rc" -eq 0 ] && [ -z "$findings" ] || fail "lintian (exit status $rc):
$out"
echo "lintian: no error and no warning on $(basename "$deb")"
