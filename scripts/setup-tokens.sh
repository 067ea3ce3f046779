#!/usr/bin/env bash
# Prepares the token store's files under SYSTEM_DIR/vsx (the VSX_ROOT the
# processes run with): the program-data folder with tvsx.db built from
# config/tokens/tvsx.sql, and the scratch folder c/temp.
#   setup-tokens.sh [--reset] [--vsx-root DIR] SYSTEM_DIR
# Without --reset an existing tvsx.db is kept. --reset rebuilds it and removes
# VSXTokens.json, so the token store rebuilds that file on its next start.
# --vsx-root puts the files under DIR instead of SYSTEM_DIR/vsx.
# DADU_CONFIG_DIR names the configuration folder (default: config/).
set -euo pipefail

usage() {
    echo "usage: $(basename "$0") [--reset] [--vsx-root DIR] SYSTEM_DIR" >&2
    exit 2
}

RESET=0
SYSTEM_DIR=""
VSX_ROOT=""
while [ $# -gt 0 ]; do
    case "$1" in
        --reset) RESET=1 ;;
        --vsx-root) [ $# -ge 2 ] || usage; VSX_ROOT="$2"; shift ;;
        -h|--help) usage ;;
        -*) echo "unknown option: $1" >&2; usage ;;
        *) [ -z "$SYSTEM_DIR" ] || usage; SYSTEM_DIR="$1" ;;
    esac
    shift
done
[ -n "$SYSTEM_DIR" ] || usage

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SQL="${DADU_CONFIG_DIR:-$ROOT/config}/tokens/tvsx.sql"
command -v sqlite3 >/dev/null || { echo "sqlite3 command-line tool not found" >&2; exit 1; }
[ -r "$SQL" ] || { echo "cannot read $SQL" >&2; exit 1; }

VSX_ROOT="${VSX_ROOT:-$SYSTEM_DIR/vsx}"
TVSX_DIR="$VSX_ROOT/c/ProgramData/Torvane Hydro/tvsx"
TEMP_DIR="$VSX_ROOT/c/temp"
DB="$TVSX_DIR/tvsx.db"
mkdir -p "$TVSX_DIR" "$TEMP_DIR"

if [ "$RESET" -eq 1 ]; then
    rm -f "$TVSX_DIR/VSXTokens.json"
fi

if [ "$RESET" -eq 1 ] || [ ! -f "$DB" ]; then
    # Built aside and moved into place, so a reader never sees half a database.
    TMP_DB="$DB.tmp.$$"
    rm -f "$TMP_DB"
    trap 'rm -f "$TMP_DB"' EXIT
    sqlite3 -bail "$TMP_DB" < "$SQL"
    mv -f "$TMP_DB" "$DB"
    trap - EXIT
    STATE="built"
else
    STATE="kept"
fi

COUNT="$(sqlite3 "$DB" 'select count(*) from token_value;')"
echo "tokens: $DB $STATE ($COUNT tokens), scratch folder $TEMP_DIR"
