#!/usr/bin/env bash
# The service under a real systemd: boots a Debian container of this
# machine's release (debootstrap, then systemd-nspawn --boot) that shares
# this machine's network, installs the package there with the container's
# apt, and checks that
#   - the unit's sandbox rates at most 1.5 under that systemd;
#   - the service becomes active only after READY: while the token lock is
#     held its start-up waits, and the unit stays "activating";
#   - it logs datagrams sent from outside the container;
#   - systemctl status shows the logger's STATUS line, and the metrics file
#     is written to the state folder's metrics/;
#   - a dispatch thread held past the watchdog (a start sentence's token
#     read waiting for the held token lock; a drop-in shortens WatchdogSec)
#     gets the service restarted by systemd;
#   - systemctl stop ends it with status 0 and the closing figures line.
# The container's root tree is made once per machine and release and kept
# in $DADU_CONTAINER_CACHE (default /var/cache/dadudazav-test); every run
# boots an overlay of it, so the cache stays as debootstrap left it.
# Skips without root, without the privilege to mount or boot a container,
# or without network to Debian's packages.
#   container-test.sh BUILD_DIR
set -uo pipefail
BUILD_DIR="$(cd "$1" && pwd)"
# shellcheck source=installed-logger.sh
source "$(dirname "${BASH_SOURCE[0]}")/installed-logger.sh"

skip() { echo "SKIP: $*"; exit 77; }

[ "$(id -u)" -eq 0 ] || skip "booting a container needs root"
for tool in debootstrap systemd-nspawn nsenter; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-deps.sh installs it)"
done
deb="$(ls "$BUILD_DIR"/deb-package/dadudazav_*.deb 2>/dev/null | head -n 1)"
[ -n "$deb" ] || fail "no package in $BUILD_DIR/deb-package (deploy_package_build makes it)"
SIM="$BUILD_DIR/tools/sensorsim/thb-sensor-sim"
CONTROL="$BUILD_DIR/tools/controller/thb-controller"
VERIFY="$BUILD_DIR/tools/verifier/thb-verify"
HOLD_LOCK="$BUILD_DIR/bench/holdlock/thb-hold-lock"
for tool in "$SIM" "$CONTROL" "$VERIFY" "$HOLD_LOCK"; do
  [ -x "$tool" ] || fail "$tool is not built"
done

# --- this machine's Debian release and archive, from its apt sources ------------------------
# shellcheck disable=SC1091
. /etc/os-release
RELEASE="${VERSION_CODENAME:-}"
[ "${ID:-}" = debian ] && [ -n "$RELEASE" ] || skip "this machine is no Debian release: ${PRETTY_NAME:-unknown}"
# "URI SUITE" of every Debian archive apt uses here for this release:
# the release itself, its updates and its security archive.
mapfile -t ARCHIVES < <(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Created-By: Packages' |
                        awk -v r="$RELEASE" '$3 == "main" && ($2 == r || index($2, r "-") == 1) {print $1, $2}' | sort -u)
MIRROR="$(printf '%s\n' "${ARCHIVES[@]}" | awk -v r="$RELEASE" '$2 == r {print $1; exit}')"
[ -n "$MIRROR" ] || skip "apt on this machine has no archive of $RELEASE main"
# apt's proxy, if it has one, for debootstrap and the container's apt.
PROXY="$(apt-config dump --format '%v' Acquire::http::Proxy 2>/dev/null | head -n 1)"

WORK="$(mktemp -d /var/tmp/dadu-container.XXXXXX)"
CT_ROOT="$WORK/root"
NSPAWN_PID=""
LEADER=""
HOLD_PID=""
mounted=0
cleanup() {
  [ -z "$HOLD_PID" ] || kill "$HOLD_PID" 2>/dev/null
  if [ -n "$NSPAWN_PID" ] && kill -0 "$NSPAWN_PID" 2>/dev/null; then
    # SIGTERM asks the container's systemd to shut down cleanly.
    kill -TERM "$NSPAWN_PID" 2>/dev/null
    for _ in $(seq 300); do kill -0 "$NSPAWN_PID" 2>/dev/null || break; sleep 0.1; done
    # Killing the container's PID 1 ends every process in it.
    [ -z "$LEADER" ] || kill -KILL "$LEADER" 2>/dev/null
    kill -KILL "$NSPAWN_PID" 2>/dev/null
    wait "$NSPAWN_PID" 2>/dev/null
  fi
  if [ "$mounted" -eq 1 ]; then
    umount "$CT_ROOT" 2>/dev/null || umount -l "$CT_ROOT" 2>/dev/null
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# Debian's archive must answer, through apt's own transport and proxy.
timeout 60 /usr/lib/apt/apt-helper download-file "${MIRROR%/}/dists/$RELEASE/Release" "$WORK/Release" \
  >"$WORK/probe.log" 2>&1 || skip "no network to Debian's packages at $MIRROR: $(tail -n 2 "$WORK/probe.log")"
# Mounting and new namespaces need privileges a confined root may lack.
unshare --mount --pid --fork --mount-proc true 2>"$WORK/unshare.log" ||
  skip "no privilege to make the namespaces of a container: $(cat "$WORK/unshare.log")"

# --- the cached root tree ------------------------------------------------------------------
CACHE="${DADU_CONTAINER_CACHE:-/var/cache/dadudazav-test}"
BASE="$CACHE/$RELEASE-root"
STAMP="$CACHE/$RELEASE-root.made"
mkdir -p "$CACHE"
# One run at a time builds it; a run holds the lock shared while it boots
# an overlay of it, so no rebuild takes it away underneath.
exec 8>>"$CACHE/.lock"
wanted="$(printf '%s\n' "${ARCHIVES[@]}")"
flock -s 8
if [ ! -f "$STAMP" ] || [ "$(cat "$STAMP")" != "$wanted" ]; then
  flock -u 8
  flock -x 8
  if [ ! -f "$STAMP" ] || [ "$(cat "$STAMP")" != "$wanted" ]; then
    echo "making the container's root tree in $BASE (debootstrap, a few minutes)"
    rm -rf "$BASE" "$BASE.new" "$STAMP"
    started=$SECONDS
    http_proxy="$PROXY" timeout 900 debootstrap --variant=minbase --include=systemd,systemd-sysv,dbus \
      "$RELEASE" "$BASE.new" "$MIRROR" >"$WORK/debootstrap.log" 2>&1 ||
      fail "debootstrap: $(tail -n 20 "$WORK/debootstrap.log")"
    echo dadu-test >"$BASE.new/etc/hostname"
    mv "$BASE.new" "$BASE"
    echo "$wanted" >"$STAMP"
    echo "root tree made in $((SECONDS - started)) s"
  fi
  flock -s 8
fi

# --- boot an overlay of it -----------------------------------------------------------------
mkdir -p "$WORK/upper" "$WORK/overlay-work" "$CT_ROOT"
if mount -t overlay overlay -o "lowerdir=$BASE,upperdir=$WORK/upper,workdir=$WORK/overlay-work" "$CT_ROOT" \
     2>"$WORK/mount.log"; then
  mounted=1
else
  echo "no overlay mount ($(cat "$WORK/mount.log")): booting a copy"
  cp -a "$BASE/." "$CT_ROOT/" || fail "cannot copy $BASE"
fi
# The container's apt uses the archives this machine's apt uses.
for archive in "${ARCHIVES[@]}"; do echo "deb $archive main"; done >"$CT_ROOT/etc/apt/sources.list"
if [ -n "$PROXY" ]; then
  printf 'Acquire::http::Proxy "%s";\n' "$PROXY" >"$CT_ROOT/etc/apt/apt.conf.d/01proxy"
fi
cp "$deb" "$CT_ROOT/root/"
cp "$HOLD_LOCK" "$CT_ROOT/usr/local/bin/thb-hold-lock"
# Figures every 2 s keep the STATUS check short.
mkdir -p "$CT_ROOT/etc/systemd/system/dadudazav.service.d"
printf '[Service]\nEnvironment=DADU_METRICS_INTERVAL=2\n' \
  >"$CT_ROOT/etc/systemd/system/dadudazav.service.d/10-test-interval.conf"

# Without --register=no nspawn asks for a systemd on this machine; without
# --private-network the container's ports are this machine's.
systemd-nspawn -D "$CT_ROOT" --boot --register=no --keep-unit --console=passive \
  >"$WORK/nspawn.log" 2>&1 8>&- &
NSPAWN_PID=$!
for _ in $(seq 300); do
  LEADER="$(pgrep -P "$NSPAWN_PID" | head -n 1)"
  [ -n "$LEADER" ] && [ "$(cat "/proc/$LEADER/comm" 2>/dev/null)" = systemd ] && break
  kill -0 "$NSPAWN_PID" 2>/dev/null || break
  LEADER=""
  sleep 0.1
done
if [ -z "$LEADER" ]; then
  if grep -qiE 'permission denied|operation not permitted' "$WORK/nspawn.log"; then
    skip "no privilege to boot a container: $(tail -n 5 "$WORK/nspawn.log")"
  fi
  fail "the container did not start: $(tail -n 20 "$WORK/nspawn.log")"
fi
# ct COMMAND...: runs COMMAND inside the container, in a plain environment.
ct() { nsenter -t "$LEADER" -a -- env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }
# systemctl answers once the container's systemd has its bus socket.
boot_state=""
for _ in $(seq 120); do
  boot_state="$(timeout 120 nsenter -t "$LEADER" -a -- systemctl is-system-running --wait 2>&1)"
  case "$boot_state" in *"Failed to connect"*) sleep 0.5 ;; *) break ;; esac
done
case "$boot_state" in
  running|degraded) ;;
  *) fail "the container's systemd did not boot: $boot_state $(tail -n 20 "$WORK/nspawn.log")" ;;
esac
echo "container booted ($boot_state, systemd $(ct systemctl --version | head -n 1 | cut -d' ' -f2))"

# --- install -------------------------------------------------------------------------------
# postinst starts the service, which takes the fixed ports of this machine.
take_fixed_ports_lock
for _ in $(seq 600); do
  port_bound 3021 || port_bound 5093 || break
  sleep 0.1
done
if port_bound 3021 || port_bound 5093; then fail "ports 3021 or 5093 stay taken"; fi
ct sh -c 'apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$0"' \
  "/root/$(basename "$deb")" >"$WORK/install.log" 2>&1 ||
  fail "apt-get install in the container: $(tail -n 30 "$WORK/install.log")"
echo "package installed with its dependencies from the container's apt"

show() { ct systemctl show -p "$1" --value dadudazav.service; }
journal() { ct journalctl -q -o cat -u dadudazav.service --no-pager; }
# journal_has TEXT: the whole journal read first (grep -q would end the
# pipe early, which pipefail counts as a failure).
journal_has() { local text; text="$(journal)"; grep -qF -- "$1" <<<"$text"; }

security="$(ct systemd-analyze security --threshold=15 dadudazav.service 2>&1)" ||
  fail "systemd rates the sandbox above 1.5: $(grep -E '✗|Overall' <<<"$security")"
echo "sandbox: $(grep -o 'Overall exposure level.*' <<<"$security")"
[ "$(show Type)" = notify ] || fail "the service is not Type=notify: $(show Type)"

# postinst started it: active, both ports bound, and the dependencies
# complete (Qt's SQLite driver reads the token database).
for _ in $(seq 600); do [ "$(show ActiveState)" = active ] && break; sleep 0.1; done
[ "$(show ActiveState)" = active ] ||
  fail "the service did not become active: $(ct systemctl status --no-pager dadudazav.service 2>&1 | tail -n 20)"
port_bound 3021 && port_bound 5093 || fail "the active service has not bound 3021 and 5093"
if journal_has 'driver not loaded'; then fail "a database driver is missing: $(journal | grep 'driver not loaded')"; fi
tokens="$CT_ROOT/var/lib/vsx/c/ProgramData/Torvane Hydro/tvsx/VSXTokens.json"
[ -f "$tokens" ] || fail "the token file was not made from the token database: $(journal | tail -n 20)"

# --- active only after READY ---------------------------------------------------------------
# hold_token_lock: the token lock taken inside the container by the service's
# user, as another process of the survey system does, until release_token_lock.
# The holder inherits neither lock of this script.
hold_token_lock() {
  ct sh -c 'echo $$ >/run/thb-hold-lock.pid &&
            exec setpriv --reuid=dadudazav --regid=dadudazav --init-groups \
              env VSX_ROOT=/var/lib/vsx /usr/local/bin/thb-hold-lock 600' >"$WORK/hold.out" 2>&1 8>&- 9>&- &
  HOLD_PID=$!
  for _ in $(seq 300); do grep -q held "$WORK/hold.out" && return 0; sleep 0.1; done
  fail "thb-hold-lock did not take the token lock: $(cat "$WORK/hold.out")"
}
release_token_lock() {
  ct sh -c 'kill "$(cat /run/thb-hold-lock.pid)"'
  wait "$HOLD_PID" 2>/dev/null
  HOLD_PID=""
}

ct systemctl stop dadudazav.service || fail "systemctl stop failed"
hold_token_lock
ct systemctl start --no-block dadudazav.service
for _ in $(seq 300); do [ "$(show MainPID)" != 0 ] && break; sleep 0.1; done
[ "$(show MainPID)" != 0 ] || fail "the logger was not started: $(show ActiveState)"
# Its start-up waits for the token lock: for 3 s the unit must stay
# "activating" (a unit that did not wait for READY would be active now).
for _ in $(seq 30); do
  state="$(show ActiveState)"
  [ "$state" = activating ] || fail "the unit is $state while the logger's start-up waits for the token lock"
  sleep 0.1
done
release_token_lock
for _ in $(seq 600); do
  state="$(show ActiveState)"
  [ "$state" = activating ] || break
  sleep 0.1
done
[ "$state" = active ] || fail "the unit is $state after the token lock was released: $(journal | tail -n 20)"
# READY comes after both ports are bound.
port_bound 3021 && port_bound 5093 || fail "active before both ports were bound"
echo "active only after READY (activating while the start-up waited for the token lock)"

# --- datagrams from outside ----------------------------------------------------------------
logdir="$CT_ROOT/var/lib/vsx/c/vsxdata/common/thbinary"
count=200
"$SIM" --count $count --rate 2000 --size 100 --quiet >"$WORK/sim.out" 2>&1 || fail "thb-sensor-sim: $(cat "$WORK/sim.out")"
for _ in $(seq 300); do
  [ "$(find "$logdir" -name '*.thb' -printf '%s\n' 2>/dev/null | awk '{s += $1} END {print s + 0}')" -ge $((count * 100)) ] && break
  sleep 0.1
done
mapfile -t files < <(find "$logdir" -name '*.thb' | sort)
[ ${#files[@]} -gt 0 ] || fail "no datagram logged in the container: $(journal | tail -n 20)"
"$VERIFY" --quiet --expect-first 0 --expect-count $count "${files[@]}" >"$WORK/verify.out" 2>&1 ||
  fail "the logged datagrams: $(cat "$WORK/verify.out")"
echo "logged $count datagrams sent from outside the container"

# --- STATUS --------------------------------------------------------------------------------
# The line is live: it comes to show the datagrams just logged.
status=""
for _ in $(seq 300); do
  status="$(show StatusText)"
  [[ "$status" == *"received $count,"* ]] && break
  sleep 0.1
done
[ -n "$status" ] || fail "the service sent no STATUS line"
[[ "$status" == *"received $count,"* ]] || fail "the STATUS line does not show the $count datagrams received: $status"
ct systemctl status --no-pager dadudazav.service >"$WORK/status.out" 2>&1
# The line is rewritten every 2 s: systemctl status may show a newer one.
grep -qF 'Status: "' "$WORK/status.out" || fail "systemctl status shows no STATUS line: $(cat "$WORK/status.out")"
echo "systemctl status: $(grep -F 'Status: "' "$WORK/status.out" | sed 's/^ *//')"

# --- the metrics file, in the state folder's metrics/ ---------------------------------------
metrics="$CT_ROOT/var/lib/vsx/metrics/dadudazav.prom"
received=0
for _ in $(seq 300); do
  received="$(sed -n 's/^dadudazav_datagrams_received_total \([0-9]*\)$/\1/p' "$metrics" 2>/dev/null)"
  [ "${received:-0}" -ge $count ] && break
  sleep 0.1
done
[ "${received:-0}" -ge $count ] ||
  fail "no metrics file with the datagrams received in /var/lib/vsx/metrics: $(ls -la "$(dirname "$metrics")" 2>&1)"
[ "$(stat -c %u "$metrics")" = "$(ct id -u dadudazav)" ] || fail "the metrics file does not belong to the service's user"
echo "metrics file /var/lib/vsx/metrics/dadudazav.prom: $received datagrams received"

# --- the watchdog --------------------------------------------------------------------------
printf '[Service]\nWatchdogSec=5\n' >"$CT_ROOT/etc/systemd/system/dadudazav.service.d/20-test-watchdog.conf"
ct systemctl daemon-reload
ct systemctl restart dadudazav.service || fail "restart with WatchdogSec=5: $(journal | tail -n 20)"
[ "$(show WatchdogUSec)" = 5s ] || fail "the drop-in did not set WatchdogSec: $(show WatchdogUSec)"
pid="$(show MainPID)"
restarts="$(show NRestarts)"
# Pinged while it idles: still the same process after twice the interval.
sleep 10
[ "$(show MainPID)" = "$pid" ] && [ "$(show ActiveState)" = active ] ||
  fail "the idle logger was not kept alive by its pings: $(journal | tail -n 20)"
# Logging, then a start sentence: its job reads the data port token and
# waits for the lock far longer than 5 s.
"$SIM" --count 1 --start-seq 100000 --size 100 --quiet >/dev/null 2>&1
hold_token_lock
"$CONTROL" start --dir 'C:\vsxdata\common\thbinary' --interval 600 >"$WORK/control.out" 2>&1 ||
  fail "thb-controller: $(cat "$WORK/control.out")"
for _ in $(seq 300); do journal_has 'Watchdog timeout' && break; sleep 0.1; done
journal_has 'Watchdog timeout' ||
  fail "no watchdog time-out while the dispatch thread was held: $(ct systemctl status --no-pager dadudazav.service 2>&1 | tail -n 20)"
release_token_lock
for _ in $(seq 600); do
  [ "$(show ActiveState)" = active ] && [ "$(show NRestarts)" -gt "$restarts" ] && break
  sleep 0.1
done
[ "$(show ActiveState)" = active ] && [ "$(show NRestarts)" -gt "$restarts" ] ||
  fail "systemd did not restart the service after the watchdog: $(ct systemctl status --no-pager dadudazav.service 2>&1 | tail -n 20)"
[ "$(show MainPID)" != "$pid" ] || fail "the same process runs after the watchdog restart"
echo "the watchdog restarted the service while its dispatch thread was held"

# --- stop ----------------------------------------------------------------------------------
ct systemctl stop dadudazav.service
[ "$(show ExecMainStatus)" = 0 ] || fail "systemctl stop: exit status $(show ExecMainStatus): $(journal | tail -n 20)"
# journald may take a moment for the last lines of the stream.
for _ in $(seq 100); do journal_has 'Datagrams: received' && break; sleep 0.1; done
journal_has 'Datagrams: received' || fail "no closing figures line in the journal: $(journal | tail -n 30)"
echo "stopped with status 0: $(journal | grep '^Datagrams: received' | tail -n 1)"
