#!/usr/bin/env bash
# Starts a throwaway PostgreSQL 15 server (initdb and pg_ctl, as an
# unprivileged user, in a temporary folder, on a free loopback port), creates
# the system database there with scripts/setup-postgresql.sh, points the data
# source RIZIDO at it, and runs against it the database-layer suites
# (test_db, test_messages) and the end-to-end case test_postgres_e2e. The
# server is stopped and the folder removed afterwards, also on failure.
#   run-postgres-tests.sh BUILD_DIR
# Exit status 77 (skipped, with one line) only where PostgreSQL cannot start.
set -uo pipefail
BUILD_DIR="$(cd "$1" && pwd)"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
PG_BINDIR="${PG_BINDIR:-/usr/lib/postgresql/15/bin}"
PG_DRIVER="/usr/lib/x86_64-linux-gnu/odbc/psqlodbca.so"

skip() { echo "SKIP: PostgreSQL cannot start here: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

[ -x "$PG_BINDIR/initdb" ] && [ -x "$PG_BINDIR/pg_ctl" ] || skip "no initdb and pg_ctl in $PG_BINDIR"
[ -f "$PG_DRIVER" ] || fail "$PG_DRIVER is missing (Debian package odbc-postgresql)"
command -v psql >/dev/null || fail "psql is missing (Debian package postgresql-client-15)"

# The server refuses to run as root: it runs as postgres (or nobody) then.
as_owner=()
owner="$(id -un)"
if [ "$(id -u)" -eq 0 ]; then
  owner=postgres
  id postgres >/dev/null 2>&1 || owner=nobody
  as_owner=(runuser -u "$owner" --)
fi

WORK="$(mktemp -d "${TMPDIR:-/tmp}/dadu-pg.XXXXXX")"
chmod 0755 "$WORK"
DATA="$WORK/data"
SOCK="$WORK/sock"
started=0
cleanup() {
  if [ "$started" -eq 1 ]; then
    "${as_owner[@]}" "$PG_BINDIR/pg_ctl" -D "$DATA" -m immediate -w stop >/dev/null 2>&1
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

mkdir -p "$DATA" "$SOCK"
admin_password="admin-$RANDOM$RANDOM"
printf '%s\n' "$admin_password" >"$WORK/pwfile"
chown "$owner" "$DATA" "$SOCK" "$WORK/pwfile"
chmod 0700 "$DATA"
if ! (cd "$WORK" && "${as_owner[@]}" "$PG_BINDIR/initdb" -D "$DATA" -U dadu_admin --pwfile="$WORK/pwfile" \
        -A scram-sha-256 -E UTF8 --locale=C >"$WORK/initdb.log" 2>&1); then
  skip "initdb failed: $(tail -n 1 "$WORK/initdb.log")"
fi
rm -f "$WORK/pwfile"

# A free port: a few random ones are tried, the server's bind decides.
port=""
for _ in 1 2 3 4 5 6 7 8; do
  candidate=$((20000 + RANDOM % 40000))
  if ss -Hltn "( sport = :$candidate )" 2>/dev/null | grep -q .; then
    continue
  fi
  if (cd "$WORK" && "${as_owner[@]}" "$PG_BINDIR/pg_ctl" -D "$DATA" -l "$DATA/server.log" -w -t 60 \
        -o "-p $candidate -c listen_addresses=127.0.0.1 -c unix_socket_directories=$SOCK -c fsync=off -c synchronous_commit=off -c full_page_writes=off" \
        start >/dev/null 2>&1); then
    port=$candidate
    started=1
    break
  fi
  grep -q "could not bind\|Address already in use" "$DATA/server.log" 2>/dev/null || break
done
[ -n "$port" ] || skip "the server did not start: $(tail -n 1 "$DATA/server.log" 2>/dev/null)"
echo "PostgreSQL $("$PG_BINDIR/postgres" --version | awk '{print $3}') on 127.0.0.1:$port in $WORK"

# The logger's own login; its password needs braces in a connect string.
logger_password="lg pw;1}"
export PGHOST=127.0.0.1 PGPORT="$port"
PGUSER=dadu_admin PGPASSWORD="$admin_password" PGDATABASE=postgres \
  psql -X -q -v ON_ERROR_STOP=1 \
    -c "CREATE ROLE vsx_logger LOGIN PASSWORD 'lg pw;1}'" \
    -c "CREATE DATABASE rizido OWNER vsx_logger ENCODING 'UTF8' TEMPLATE template0" ||
  fail "cannot create the login and the database"
export PGUSER=vsx_logger PGPASSWORD="$logger_password" PGDATABASE=rizido PGCLIENTENCODING=LATIN1
"$ROOT/scripts/setup-postgresql.sh" || fail "setup-postgresql.sh failed"

# The script keeps existing tables, and --grant gives a separate login
# exactly what the logger does: read every table, add message rows.
psql -X -q -c "INSERT INTO users VALUES (50, 'kept')" || fail "cannot add a row"
PGUSER=dadu_admin PGPASSWORD="$admin_password" psql -X -q -v ON_ERROR_STOP=1 \
  -c "CREATE ROLE vsx_reader LOGIN PASSWORD 'reader'" || fail "cannot create a second login"
"$ROOT/scripts/setup-postgresql.sh" --grant vsx_reader >"$WORK/grant.log" || fail "setup-postgresql.sh --grant failed"
grep -q "^setup-postgresql: kept 13 tables, granted to vsx_reader$" "$WORK/grant.log" || fail "$(cat "$WORK/grant.log")"
[ "$(psql -X -t -A -c "SELECT name FROM users WHERE id = 50")" = kept ] || fail "a second run did not keep the tables"
PGUSER=vsx_reader PGPASSWORD=reader psql -X -q -v ON_ERROR_STOP=1 -c "SELECT count(*) FROM corvalen_param" \
  -c "INSERT INTO arrivedMessages VALUES (20240101, 1, 1454)" >/dev/null || fail "the granted login cannot read or add messages"
if PGUSER=vsx_reader PGPASSWORD=reader psql -X -q -c "DELETE FROM messages" >/dev/null 2>&1; then
  fail "the granted login may change the message definitions"
fi

# RIZIDO with the login in the data source (the built-in pair has none on
# this server); RIZIDO_BUILTIN without it.
cat >"$WORK/rizido.ini" <<INI
[RIZIDO]
Description=VSX system database on a throwaway server
Driver=PostgreSQL ANSI
Servername=127.0.0.1
Port=$port
Database=rizido
UID=vsx_logger
PWD=$logger_password
ConnSettings=SET client_encoding TO 'LATIN1'

[RIZIDO_BUILTIN]
Driver=PostgreSQL ANSI
Servername=127.0.0.1
Port=$port
Database=rizido
ConnSettings=SET client_encoding TO 'LATIN1'
INI
export DADU_TEST_DB=postgresql DADU_TEST_PG_DSN="$WORK/rizido.ini"

status=0
for suite in tests/db/test_db tests/messages/test_messages tests/postgres/test_postgres_e2e; do
  echo "==== $suite on PostgreSQL ===="
  (cd "$BUILD_DIR/$(dirname "$suite")" && "$BUILD_DIR/$suite" --gtest_brief=1) || status=1
done
exit "$status"
