#!/usr/bin/env bash
# Creates the system database and its ODBC data source "RIZIDO" under a
# system folder, without touching the machine's global ODBC files.
#
#   setup-database.sh [--reset] SYSTEM_DIR
#
# Creates SYSTEM_DIR/db/rizido.sqlite from config/db/schema.sql and seed.sql
# (an existing database is kept unless --reset is given) and writes
# SYSTEM_DIR/odbc/odbcinst.ini and SYSTEM_DIR/odbc/odbc.ini. Use it with
#   export ODBCSYSINI=SYSTEM_DIR/odbc ODBCINI=SYSTEM_DIR/odbc/odbc.ini
# DADU_CONFIG_DIR names the configuration folder (default: config/ of the
# source tree; the installed set-up command points it at share/dadudazav).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
CONFIG_DIR="${DADU_CONFIG_DIR:-$ROOT/config}"
SCHEMA="$CONFIG_DIR/db/schema.sql"
SEED="$CONFIG_DIR/db/seed.sql"
DRIVER_LIB="/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so"
PG_DRIVER_LIB="/usr/lib/x86_64-linux-gnu/odbc/psqlodbca.so"

usage() {
  echo "usage: $(basename "$0") [--reset] SYSTEM_DIR" >&2
  exit 2
}

reset=0
system_dir=""
for arg in "$@"; do
  case "$arg" in
    --reset) reset=1 ;;
    -h|--help) usage ;;
    -*) usage ;;
    *) [ -z "$system_dir" ] || usage; system_dir="$arg" ;;
  esac
done
[ -n "$system_dir" ] || usage

command -v sqlite3 >/dev/null || { echo "setup-database: the sqlite3 tool is missing (Debian package sqlite3)" >&2; exit 1; }
[ -f "$DRIVER_LIB" ] || { echo "setup-database: $DRIVER_LIB is missing (Debian package libsqliteodbc)" >&2; exit 1; }

mkdir -p "$system_dir/db" "$system_dir/odbc"
system_dir="$(cd "$system_dir" && pwd)"
db="$system_dir/db/rizido.sqlite"
odbc="$system_dir/odbc"

state="kept"
if [ "$reset" -eq 1 ] || [ ! -f "$db" ]; then
  # Build beside the target and move it into place, so a failed run never
  # leaves a half-filled database behind.
  tmp="$(mktemp "$db.XXXXXX")"
  trap 'rm -f "$tmp"' EXIT
  rm -f "$tmp"
  sqlite3 -bail "$tmp" < "$SCHEMA"
  sqlite3 -bail "$tmp" < "$SEED"
  rm -f "$db-journal" "$db-wal" "$db-shm"
  mv -f "$tmp" "$db"
  trap - EXIT
  state="created"
fi

# The PostgreSQL entry serves a data source moved to a server (Debian's
# odbc-postgresql; see odbc.ini.sample).
cat > "$odbc/odbcinst.ini" <<INI
[SQLite3]
Description=SQLite3 ODBC driver
Driver=$DRIVER_LIB
Setup=$DRIVER_LIB
UsageCount=1

[PostgreSQL ANSI]
Description=PostgreSQL ODBC driver (ANSI version)
Driver=$PG_DRIVER_LIB
UsageCount=1
INI

# NoCreat: a missing database file is an error, never a new empty database.
cat > "$odbc/odbc.ini" <<INI
[RIZIDO]
Description=VSX system database
Driver=SQLite3
Database=$db
Timeout=10000
NoCreat=1
StepAPI=0
SyncPragma=NORMAL
NoTXN=0
LongNames=0
NoWCHAR=1
OEMCP=0
INI

echo "setup-database: $state $db; ODBCSYSINI=$odbc ODBCINI=$odbc/odbc.ini"
