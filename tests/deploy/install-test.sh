#!/usr/bin/env bash
# cmake --install into a staging folder, then dadudazav-setup from there:
# every installed piece is present, the command prepares a complete system
# in the given VSX_ROOT, keeps it on a second run and rebuilds it on --reset.
#   install-test.sh BUILD_DIR
set -euo pipefail
BUILD_DIR="$1"
STAGE="$(mktemp -d "${TMPDIR:-/tmp}/dadu-install.XXXXXX")"
trap 'rm -rf "$STAGE"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=/opt/dadu-test
DESTDIR="$STAGE/root" cmake --install "$BUILD_DIR" --prefix "$prefix" >"$STAGE/install.log"
top="$STAGE/root$prefix"
share="$top/share/dadudazav"
for f in bin/dadudazav bin/thb-controller bin/thb-sensor-sim bin/thb-verify bin/dadudazav-setup \
         libexec/dadudazav/setup-system.sh libexec/dadudazav/setup-database.sh \
         libexec/dadudazav/setup-tokens.sh libexec/dadudazav/setup-postgresql.sh \
         share/dadudazav/log4cplus_configureGeneric.ini share/dadudazav/translate.bin \
         share/dadudazav/odbc.ini.sample share/dadudazav/db/schema.sql share/dadudazav/db/seed.sql \
         share/dadudazav/tokens/tvsx.sql \
         share/man/man8/dadudazav.8.gz share/man/man8/dadudazav-setup.8.gz \
         share/man/man1/thb-controller.1.gz share/man/man1/thb-sensor-sim.1.gz share/man/man1/thb-verify.1.gz \
         share/doc/dadudazav/copyright share/doc/dadudazav/changelog.gz; do
  [ -f "$top/$f" ] || fail "$f is not installed"
done
for f in bin/dadudazav bin/dadudazav-setup libexec/dadudazav/setup-system.sh; do
  [ -x "$top/$f" ] || fail "$f is not executable"
done
# Each manual page is roff that names its program in the title line.
for page in "$top"/share/man/man*/*.gz; do
  name="$(basename "$page" .gz)"
  zcat "$page" | grep -q "^\.TH \"\?$(tr a-z A-Z <<<"${name%.*}")\"\? \"\?${name##*.}" ||
    fail "$page: no title line for $name"
done
cmp -s "$share/translate.bin" "$(dirname "$0")/../../config/translate.bin" || fail "translate.bin differs"

# The command works from the staged tree without the sources.
root="$STAGE/vsx"
"$top/bin/dadudazav-setup" "$root" >"$STAGE/setup1.log" || fail "dadudazav-setup: $(cat "$STAGE/setup1.log")"
for f in db/rizido.sqlite odbc/odbc.ini odbc/odbcinst.ini env.sh work/translate.bin \
         work/log4cplus_configureGeneric.ini \
         "c/ProgramData/Torvane Hydro/tvsx/tvsx.db" \
         "c/ProgramData/Torvane Hydro/tvsx/log4cplus_configureGeneric.ini"; do
  [ -f "$root/$f" ] || fail "$f missing in the prepared system"
done
for d in c/temp c/vsxdata/common/thbinary; do
  [ -d "$root/$d" ] || fail "$d missing in the prepared system"
done
grep -q "^export VSX_ROOT=\"$root\"$" "$root/env.sh" || fail "env.sh: $(cat "$root/env.sh")"
grep -q "^Database=$root/db/rizido.sqlite$" "$root/odbc/odbc.ini" || fail "odbc.ini: $(cat "$root/odbc/odbc.ini")"
[ "$(sqlite3 "$root/db/rizido.sqlite" "select name from users")" = "TH user" ] || fail "seed missing"

# A second run keeps what is there; --reset rebuilds it.
sqlite3 "$root/db/rizido.sqlite" "insert into users values (7, 'kept')"
"$top/bin/dadudazav-setup" "$root" >/dev/null
[ "$(sqlite3 "$root/db/rizido.sqlite" "select count(*) from users")" = 2 ] || fail "second run did not keep the database"
"$top/bin/dadudazav-setup" --reset "$root" >/dev/null
[ "$(sqlite3 "$root/db/rizido.sqlite" "select count(*) from users")" = 1 ] || fail "--reset did not rebuild the database"

if "$top/bin/dadudazav-setup" >/dev/null 2>&1; then fail "no VSX_ROOT accepted"; fi
echo "install layout and dadudazav-setup: OK"
