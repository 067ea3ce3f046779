# shellcheck shell=bash
# Helpers of the deployment tests (sourced): the machine-wide lock of the
# fixed ports, the environment of the service, and one run of an installed
# logger as the service's user that logs one datagram and is terminated by
# the controller tool.

fail() { echo "FAIL: $*" >&2; exit 1; }

# Holds the fixed-ports lock until the shell ends.
take_fixed_ports_lock() {
  exec 9>>"${DADU_FIXED_PORTS_LOCK:-/tmp/dadudazav-fixed-ports.lock}"
  flock 9
}

port_bound() { ss -Hlun "( sport = :$1 )" 2>/dev/null | grep -q .; }

# unit_value UNIT_FILE KEY: the value of the first KEY= line.
unit_value() { sed -n "s/^$2=//p" "$1" | head -n 1; }

# service_environment ENV_FILE VSX_ROOT: the VAR=value lines of the
# environment file with /var/lib/vsx moved to VSX_ROOT.
service_environment() {
  grep -E '^[A-Za-z_][A-Za-z0-9_]*=' "$1" | sed "s|/var/lib/vsx|$2|g"
}

# log_one_datagram USER BIN_DIR VSX_ROOT UMASK OUT_DIR [VAR=value...]
# Runs BIN_DIR/dadudazav as USER in VSX_ROOT/work with only the given
# environment, sends one datagram with thb-sensor-sim, waits for it in the
# default log directory, terminates the logger with thb-controller and
# checks the exit status 0 and the file's owner.
log_one_datagram() {
  local user="$1" bin="$2" root="$3" mask="$4" out="$5"
  shift 5
  local logdir="$root/c/vsxdata/common/thbinary" pid rc file=""
  for _ in $(seq 600); do
    port_bound 3021 || port_bound 5093 || break
    sleep 0.1
  done
  if port_bound 3021 || port_bound 5093; then
    fail "ports 3021 or 5093 stay taken"
  fi
  # The logger must not inherit the lock's descriptor: a logger left behind
  # would hold the lock for as long as it lives.
  (cd "$root/work" &&
     exec runuser -u "$user" -- env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@" \
       sh -c 'umask "$1" && exec "$0" -debug 12' "$bin/dadudazav" "$mask") \
    >"$out/logger.out" 2>"$out/logger.err" 9>&- &
  pid=$!
  for _ in $(seq 300); do
    port_bound 3021 && port_bound 5093 && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! port_bound 3021 || ! port_bound 5093; then
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
    fail "the installed logger did not open its ports: $(tail -n 20 "$out/logger.err")"
  fi
  "$bin/thb-sensor-sim" --count 1 --rate 0 --size 64 --quiet >"$out/sensor.out" 2>&1 ||
    echo "thb-sensor-sim: $(cat "$out/sensor.out")"
  for _ in $(seq 300); do
    file="$(find "$logdir" -name '*.thb' -size 64c 2>/dev/null | head -n 1)"
    [ -n "$file" ] && break
    sleep 0.1
  done
  "$bin/thb-controller" terminate >"$out/controller.out" 2>&1 || echo "thb-controller: $(cat "$out/controller.out")"
  for _ in $(seq 300); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
    fail "the logger did not end after the terminate sentence: $(tail -n 20 "$out/logger.err")"
  fi
  rc=0
  wait "$pid" || rc=$?
  [ -n "$file" ] || fail "no datagram logged in $logdir: $(tail -n 20 "$out/logger.err")"
  [ "$rc" -eq 0 ] || fail "the logger ended with status $rc: $(tail -n 20 "$out/logger.err")"
  [ "$(stat -c %U "$file")" = "$user" ] || fail "$file belongs to $(stat -c %U "$file"), not $user"
  [ $(( 0$(stat -c %a "$file") & 022 )) -eq 0 ] || fail "$file is writable by others: $(stat -c %a "$file")"
  echo "logged one datagram as $user in $file, exit status 0"
}
