#!/usr/bin/env bash
# The Debian package (built by build-package.sh): installed with dpkg on
# this machine, the installed logger run against
# its installed default system (one datagram logged, terminated by
# thb-controller), reinstalled as an upgrade that keeps the system, purged,
# and nothing of it left. Works whether systemd runs the machine or not.
# Whatever happens, the machine is put back: package purged, user and state
# folder removed, net.core.rmem_max restored.
#   package-test.sh BUILD_DIR
set -uo pipefail
BUILD_DIR="$(cd "$1" && pwd)"
# shellcheck source=installed-logger.sh
source "$(dirname "${BASH_SOURCE[0]}")/installed-logger.sh"

PACKAGE=dadudazav
USER_NAME=dadudazav
STATE=/var/lib/vsx
TREE="$BUILD_DIR/deb-package"

[ "$(id -u)" -eq 0 ] || { echo "SKIP: installing a package needs root"; exit 77; }
installed() { dpkg-query -W -f='${Status}' "$PACKAGE" 2>/dev/null | grep -qv "not-installed"; }

WORK="$(mktemp -d "${TMPDIR:-/tmp}/dadu-package.XXXXXX")"
rmem_file=/proc/sys/net/core/rmem_max
old_rmem="$(cat "$rmem_file" 2>/dev/null || true)"
# Armed once the machine is known to have none of what the package makes.
armed=0
cleanup() {
  if [ "$armed" -eq 1 ]; then
    put_machine_back
  fi
  rm -rf "$WORK"
}
put_machine_back() {
  if dpkg-query -W -f='${Status}' "$PACKAGE" 2>/dev/null | grep -qv "not-installed"; then
    dpkg --purge "$PACKAGE" >"$WORK/cleanup-purge.log" 2>&1 || cat "$WORK/cleanup-purge.log" >&2
  fi
  rm -rf "$STATE"
  getent passwd "$USER_NAME" >/dev/null && userdel "$USER_NAME" >/dev/null 2>&1
  getent group "$USER_NAME" >/dev/null && groupdel "$USER_NAME" >/dev/null 2>&1
  if [ -n "$old_rmem" ] && [ "$(cat "$rmem_file" 2>/dev/null)" != "$old_rmem" ]; then
    echo "$old_rmem" >"$rmem_file" 2>/dev/null
  fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# --- the package deploy_package_build made ------------------------------------------------
deb="$(ls "$TREE"/dadudazav_*.deb 2>/dev/null | head -n 1)"
[ -n "$deb" ] || fail "no package in $TREE (deploy_package_build makes it)"

# --- install -------------------------------------------------------------------------------
# The lock also keeps another run of this test away from the user and folder.
take_fixed_ports_lock
if installed; then
  echo "SKIP: the package $PACKAGE is installed on this machine already"; exit 77
fi
if [ -e "$STATE" ] || getent passwd "$USER_NAME" >/dev/null || getent group "$USER_NAME" >/dev/null; then
  echo "SKIP: $STATE or the user $USER_NAME exists on this machine already"; exit 77
fi
armed=1
dpkg -i "$deb" >"$WORK/install.log" 2>&1 || fail "dpkg -i: $(cat "$WORK/install.log")"
getent passwd "$USER_NAME" | grep -q ':/usr/sbin/nologin$' || fail "no system user $USER_NAME"
[ -f "$STATE/env.sh" ] && [ -f "$STATE/db/rizido.sqlite" ] || fail "no default system in $STATE"
[ "$(stat -c %U "$STATE/db/rizido.sqlite")" = "$USER_NAME" ] || fail "the system does not belong to $USER_NAME"
dpkg-query --control-show "$PACKAGE" conffiles 2>/dev/null | grep -qx /etc/default/dadudazav ||
  fail "/etc/default/dadudazav is no conffile"
unit=/usr/lib/systemd/system/dadudazav.service
[ -f "$unit" ] || fail "no unit installed"

# --- run -----------------------------------------------------------------------------------
mkdir -p "$WORK/out"
if [ -d /run/systemd/system ]; then
  # postinst started the service: it logs the datagram and ends on terminate.
  for _ in $(seq 300); do port_bound 3021 && port_bound 5093 && break; sleep 0.1; done
  systemctl is-active --quiet dadudazav.service || fail "the service did not start: $(systemctl status dadudazav.service 2>&1 | tail)"
  /usr/bin/thb-sensor-sim --count 1 --rate 0 --size 64 --quiet >/dev/null 2>&1
  for _ in $(seq 300); do
    [ -n "$(find "$STATE/c/vsxdata/common/thbinary" -name '*.thb' -size 64c)" ] && break
    sleep 0.1
  done
  [ -n "$(find "$STATE/c/vsxdata/common/thbinary" -name '*.thb' -size 64c)" ] || fail "the service logged nothing"
  /usr/bin/thb-controller terminate >/dev/null
  for _ in $(seq 300); do systemctl is-active --quiet dadudazav.service || break; sleep 0.1; done
  [ "$(systemctl show -p ExecMainStatus --value dadudazav.service)" = 0 ] || fail "the service did not end with status 0"
  echo "the service logged one datagram and ended with status 0"
else
  mapfile -t environment < <(service_environment /etc/default/dadudazav "$STATE")
  log_one_datagram "$USER_NAME" /usr/bin "$STATE" "$(unit_value "$unit" UMask)" "$WORK/out" "${environment[@]}"
fi
logged="$(find "$STATE/c/vsxdata/common/thbinary" -name '*.thb' | head -n 1)"

# --- upgrade keeps the system --------------------------------------------------------------
sqlite3 "$STATE/db/rizido.sqlite" "INSERT INTO users VALUES (77, 'kept on upgrade')"
dpkg -i "$deb" >"$WORK/upgrade.log" 2>&1 || fail "reinstall: $(cat "$WORK/upgrade.log")"
[ "$(sqlite3 "$STATE/db/rizido.sqlite" "SELECT name FROM users WHERE id = 77")" = "kept on upgrade" ] ||
  fail "the upgrade did not keep the system database"
[ -f "$logged" ] || fail "the upgrade removed $logged"
if [ -d /run/systemd/system ]; then systemctl stop dadudazav.service; fi

# --- purge leaves nothing ------------------------------------------------------------------
dpkg-query -L "$PACKAGE" >"$WORK/files"
dpkg --purge "$PACKAGE" >"$WORK/purge.log" 2>&1 || fail "dpkg --purge: $(cat "$WORK/purge.log")"
left=()
while IFS= read -r path; do
  [ -d "$path" ] && continue
  [ -e "$path" ] && left+=("$path")
done <"$WORK/files"
[ -e "$STATE" ] && left+=("$STATE")
[ -e /etc/default/dadudazav ] && left+=(/etc/default/dadudazav)
getent passwd "$USER_NAME" >/dev/null && left+=("user $USER_NAME")
getent group "$USER_NAME" >/dev/null && left+=("group $USER_NAME")
for path in /etc/systemd/system/*/dadudazav.service /var/lib/systemd/deb-systemd-helper-enabled/dadudazav.service* \
            /var/lib/systemd/deb-systemd-helper-enabled/*/dadudazav.service; do
  [ -e "$path" ] && left+=("$path")
done
installed && left+=("package status")
[ ${#left[@]} -eq 0 ] || fail "left after purge: ${left[*]}"
echo "package installed, logged, upgraded and purged without a trace"
