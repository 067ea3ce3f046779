#!/usr/bin/env bash
# Creates the system database's tables and default contents on a PostgreSQL
# server (config/db/schema.sql and seed.sql, the same files as the embedded
# SQLite system), for the data source RIZIDO to point at through Debian's
# odbc-postgresql driver (see odbc.ini.sample).
#
#   setup-postgresql.sh [--reset] [--grant ROLE] [PSQL_OPTION...]
#
# The server, database and login are psql's: options such as
# -h HOST -p PORT -U USER -d DATABASE, or PGHOST, PGPORT, PGUSER, PGDATABASE,
# PGPASSWORD and ~/.pgpass. Existing tables are kept unless --reset is given,
# which drops and recreates them. --grant ROLE lets a separate login of the
# logger read every table and add rows to the two message tables.
# DADU_CONFIG_DIR names the configuration folder (default: config/).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
CONFIG_DIR="${DADU_CONFIG_DIR:-$ROOT/config}"
SCHEMA="$CONFIG_DIR/db/schema.sql"
SEED="$CONFIG_DIR/db/seed.sql"

usage() {
  echo "usage: $(basename "$0") [--reset] [--grant ROLE] [PSQL_OPTION...]" >&2
  exit 2
}

reset=0
grant=""
psql_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --reset) reset=1 ;;
    --grant) [ $# -ge 2 ] || usage; grant="$2"; shift ;;
    -h|-p|-U|-d) [ $# -ge 2 ] || usage; psql_args+=("$1" "$2"); shift ;;
    --help) usage ;;
    *) psql_args+=("$1") ;;
  esac
  shift
done

command -v psql >/dev/null || { echo "setup-postgresql: psql is missing (Debian package postgresql-client)" >&2; exit 1; }
[ -r "$SCHEMA" ] && [ -r "$SEED" ] || { echo "setup-postgresql: cannot read $SCHEMA and $SEED" >&2; exit 1; }

run_psql() {
  psql -X -q -v ON_ERROR_STOP=1 "${psql_args[@]}" "$@"
}

# The tables in the order the schema creates them.
mapfile -t tables < <(sed -n 's/^CREATE TABLE IF NOT EXISTS \([A-Za-z_]*\).*/\1/p' "$SCHEMA")

present="$(run_psql -t -A -c "SELECT to_regclass('vsx_version') IS NOT NULL")"
if [ "$present" = t ] && [ "$reset" -eq 0 ]; then
  state="kept"
else
  # One transaction: a failed load leaves the server as it was.
  {
    echo "SET client_min_messages TO WARNING;"
    for table in "${tables[@]}"; do
      echo "DROP TABLE IF EXISTS $table CASCADE;"
    done
    cat "$SCHEMA" "$SEED"
  } | run_psql -1 -f -
  state="created"
fi

if [ -n "$grant" ]; then
  {
    for table in "${tables[@]}"; do
      echo "GRANT SELECT ON $table TO \"$grant\";"
    done
    echo "GRANT INSERT ON arrivedMessages, arrivedMessagesString TO \"$grant\";"
  } | run_psql -1 -f -
fi

echo "setup-postgresql: $state ${#tables[@]} tables$([ -n "$grant" ] && echo ", granted to $grant")"
