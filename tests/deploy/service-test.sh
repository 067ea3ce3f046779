#!/usr/bin/env bash
# The installed service files: the unit passes systemd-analyze verify without
# a single remark, systemd rates its sandbox's exposure at most 1.5 and it
# keeps its hardening; then the installed logger runs as
# the unit's user, with the unit's umask, working folder and environment
# file (VSX_ROOT moved to a temporary folder), logs one datagram and ends
# with status 0 on the controller's terminate sentence.
#   service-test.sh BUILD_DIR
set -uo pipefail
BUILD_DIR="$(cd "$1" && pwd)"
# shellcheck source=installed-logger.sh
source "$(dirname "${BASH_SOURCE[0]}")/installed-logger.sh"

WORK="$(mktemp -d "${TMPDIR:-/tmp}/dadu-service.XXXXXX")"
made_user=""
cleanup() {
  [ -z "$made_user" ] || userdel "$made_user" >/dev/null 2>&1
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
chmod 0755 "$WORK"

# The tree's own prefix: the unit names its binary and environment file.
stage="$WORK/stage"
DESTDIR="$stage" cmake --install "$BUILD_DIR" >"$WORK/install.log" || fail "cmake --install failed"
prefix="$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$BUILD_DIR/CMakeCache.txt")"
unit="$stage$prefix/lib/systemd/system/dadudazav.service"
sysctl_file="$stage$prefix/lib/sysctl.d/60-dadudazav.conf"
[ -f "$unit" ] || fail "no unit installed"
env_file="$stage$(unit_value "$unit" EnvironmentFile)"
[ -f "$env_file" ] || fail "the environment file $(unit_value "$unit" EnvironmentFile) is not installed"
grep -qx 'net.core.rmem_max = 33554432' "$sysctl_file" || fail "sysctl drop-in: $(cat "$sysctl_file")"

# Only the binary's path is moved into the staging folder for the check.
mkdir -p "$WORK/verify"
sed "s|^ExecStart=$prefix/|ExecStart=$stage$prefix/|" "$unit" >"$WORK/verify/dadudazav.service"
# The unit's Documentation= names its manual page: man finds it in the stage.
remarks="$(cd "$WORK" && MANPATH="$stage$prefix/share/man" systemd-analyze verify "$WORK/verify/dadudazav.service" 2>&1)" ||
  fail "systemd-analyze verify: $remarks"
[ -z "$remarks" ] || fail "systemd-analyze verify: $remarks"

# The sandbox's exposure as systemd rates it, 1.5 at most.
security="$(cd "$WORK" && systemd-analyze security --offline=yes --threshold=15 "$WORK/verify/dadudazav.service" 2>&1)" ||
  fail "systemd-analyze security rates the unit above 1.5:
$(grep -E '^✗|Overall' <<<"$security")"
echo "$(grep -o 'Overall exposure level.*' <<<"$security")"

for line in "StateDirectory=vsx vsx/metrics" "WorkingDirectory=/var/lib/vsx/work" "Restart=on-failure" "UMask=0022" \
            "NoNewPrivileges=yes" "ProtectSystem=strict" "ReadWritePaths=/var/lib/vsx" "PrivateTmp=yes" \
            "ProtectHome=yes" "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX AF_NETLINK" \
            "CapabilityBoundingSet=" "AmbientCapabilities=" "MemoryMax=512M" "KillSignal=SIGTERM" \
            "StandardOutput=journal" "StandardError=journal" \
            "Type=notify" "NotifyAccess=main" "WatchdogSec=120" \
            "Environment=DADU_METRICS_FILE=/var/lib/vsx/metrics/dadudazav.prom" \
            "SystemCallFilter=@system-service" "SystemCallArchitectures=native" "PrivateUsers=yes" \
            "ProtectProc=invisible" "ProcSubset=pid" "RestrictNamespaces=yes" "MemoryDenyWriteExecute=yes" \
            "NoExecPaths=/var/lib/vsx"; do
  grep -qx "$line" "$unit" || fail "the unit lacks $line"
done
[ "$(grep -c '^ReadWritePaths=' "$unit")" -eq 1 ] || fail "more than one ReadWritePaths"
grep -qx 'VSX_ROOT=/var/lib/vsx' "$env_file" || fail "the environment file does not set VSX_ROOT"
grep -qx 'ODBCINI=/var/lib/vsx/odbc/odbc.ini' "$env_file" || fail "the environment file does not set ODBCINI"
grep -qx 'DADU_LOW_SPACE_MESSAGE=1455' "$env_file" || fail "the environment file does not set DADU_LOW_SPACE_MESSAGE"
for name in DADU_COMMAND_SOURCES DADU_QUEUE_HIGH_WATER DADU_SYNC_INTERVAL DADU_MIN_FREE \
            DADU_CHECKSUMS DADU_METRICS_FILE DADU_METRICS_INTERVAL; do
  grep -q "^#$name=" "$env_file" || fail "no commented example of $name"
done
echo "unit verified"

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: running the installed logger as the service's user needs root (runuser)"
  exit 77
fi
user="$(unit_value "$unit" User)"
take_fixed_ports_lock
if ! id "$user" >/dev/null 2>&1; then
  useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user" ||
    fail "cannot create the user $user"
  made_user="$user"
fi

root="$WORK/vsx"
"$stage$prefix/bin/dadudazav-setup" "$root" >"$WORK/setup.log" || fail "dadudazav-setup: $(cat "$WORK/setup.log")"
chown -R "$user:" "$root"
mapfile -t environment < <(service_environment "$env_file" "$root")
mkdir -p "$WORK/out"
log_one_datagram "$user" "$stage$prefix/bin" "$root" "$(unit_value "$unit" UMask)" "$WORK/out" "${environment[@]}"
