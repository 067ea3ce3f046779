#!/usr/bin/env bash
# Installs what is missing, builds, prepares the embedded default system and
# starts the logger in the foreground. Arguments go to dadudazav
# (e.g. -debug 31). SYSTEM_DIR chooses where the system lives.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$ROOT/scripts/install-deps.sh"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
export BUILD_DIR
"$ROOT/scripts/build.sh"
SYSTEM_DIR="${SYSTEM_DIR:-$ROOT/run/system}"
"$ROOT/scripts/setup-system.sh" "$SYSTEM_DIR"
# shellcheck disable=SC1091
source "$SYSTEM_DIR/env.sh"
cd "$SYSTEM_DIR/work"
exec "$BUILD_DIR/app/dadudazav" "$@"
