# shellcheck shell=bash
# Sourced by the scripts that run the logger outside the test suite (soak,
# benchmark, profile): the machine-wide fixed-ports lock, exact port
# matching, starting the logger in a prepared system, one stop sequence, and
# reading the tools' NAME=VALUE figures.
# The sourcing script defines ROOT (the source tree), log and die.

DADU_FIXED_PORTS_LOCK_FILE="${DADU_FIXED_PORTS_LOCK:-/tmp/dadudazav-fixed-ports.lock}"
DADU_FIXED_PORTS_FILTER='( sport = :3021 or sport = :5093 or sport = :4002 )'

# dadu_build_release BUILD_DIR TARGET...: configures (a new tree as a Release
# build without tests) and builds the targets.
dadu_build_release() {
  local dir=$1
  shift
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DDADU_BUILD_TESTS=OFF >/dev/null ||
      die "cannot configure $dir"
  else
    # Configured again, so folders and files added since are built too.
    cmake "$dir" >/dev/null || die "cannot configure $dir"
  fi
  cmake --build "$dir" -j2 --target "$@" >/dev/null || die "build failed (run: cmake --build $dir --target $*)"
}

# dadu_hold_fixed_ports_lock SCRIPT ARGS...: runs SCRIPT again under the lock
# that the test suites, the benchmark and the soak run share, and does not
# return; in that second run it returns at once. flock -o keeps the lock in
# flock itself, so a logger the script leaves behind cannot hold it.
dadu_hold_fixed_ports_lock() {
  [ -n "${DADU_FIXED_PORTS_HELD:-}" ] && return 0
  command -v flock >/dev/null || die "flock (util-linux) is needed"
  if ! flock -n "$DADU_FIXED_PORTS_LOCK_FILE" true 2>/dev/null; then
    log "waiting for the fixed-ports lock $DADU_FIXED_PORTS_LOCK_FILE (a test run, the benchmark or a soak run holds it)"
  fi
  exec env DADU_FIXED_PORTS_HELD=1 flock -o "$DADU_FIXED_PORTS_LOCK_FILE" bash "$@"
}

# dadu_udp_bound PORT: true while a UDP socket is bound to exactly PORT
# (the filter compares numbers: 3021 never matches 30210).
dadu_udp_bound() { ss -Huan "( sport = :$1 )" 2>/dev/null | grep -q .; }

# dadu_wait_bound PORT [SECONDS]: until a UDP socket is bound there (30 s).
dadu_wait_bound() {
  local tenths=$((${2:-30} * 10))
  for _ in $(seq "$tenths"); do
    dadu_udp_bound "$1" && return 0
    sleep 0.1
  done
  return 1
}

# dadu_fixed_port_pids: the processes (one per line) bound to 3021, 5093 or 4002.
dadu_fixed_port_pids() {
  ss -Huanp "$DADU_FIXED_PORTS_FILTER" 2>/dev/null | grep -o 'pid=[0-9]*' | cut -d= -f2 | sort -u
}

# dadu_fixed_ports_taken: true while any socket is bound to a fixed port.
dadu_fixed_ports_taken() { ss -Huan "$DADU_FIXED_PORTS_FILTER" 2>/dev/null | grep -q .; }

# dadu_foreign_on_fixed_ports [OWN_PID...]: true while a process other than
# the given ones holds a fixed port.
dadu_foreign_on_fixed_ports() {
  local pid own
  for pid in $(dadu_fixed_port_pids); do
    for own in "$@"; do
      [ "$pid" = "$own" ] && continue 2
    done
    return 0
  done
  return 1
}

# dadu_wait_fixed_ports_free SECONDS: until no socket is bound to a fixed
# port (a process outside the lock gets that long to leave them).
dadu_wait_fixed_ports_free() {
  local waited=0
  while dadu_fixed_ports_taken; do
    [ "$waited" -eq 0 ] && log "another process holds 3021/5093/4002 (outside the lock); waiting up to $1 s"
    [ "$waited" -ge "$1" ] && return 1
    sleep 1
    waited=$((waited + 1))
  done
  return 0
}

# dadu_start_logger LOGGER SYSTEM OUT [PREFIX...]: starts LOGGER in the
# prepared SYSTEM (its env.sh, in its work folder) with its output in OUT,
# behind an optional command prefix (taskset ...); sets DADU_LOGGER_PID and
# waits until the data and command ports are bound.
DADU_LOGGER_PID=""
dadu_start_logger() {
  local logger=$1 system=$2 out=$3
  shift 3
  (
    # shellcheck disable=SC1091
    source "$system/env.sh"
    cd "$system/work"
    exec "$@" "$logger" -debug 0 -noconsole
  ) >"$out" 2>&1 &
  DADU_LOGGER_PID=$!
  dadu_wait_bound 3021 || die "dadudazav did not bind port 3021 (see $out)"
  dadu_wait_bound 5093 || die "dadudazav did not bind port 5093 (see $out)"
}

# dadu_field NAME LINE: the value of NAME in a line of NAME=VALUE pairs (as
# thb-verify and thb-run-stats print them); nothing when it is not there.
dadu_field() {
  local pairs pair
  read -ra pairs <<<"$2"
  for pair in "${pairs[@]}"; do
    [ "${pair%%=*}" = "$1" ] && echo "${pair#*=}" && return 0
  done
  return 0
}

# dadu_stop PID [SECONDS]: SIGTERM (by process id: another logger may share
# the command port), up to SECONDS (10) for it to end, then SIGKILL; reaps
# it. True when it ended by itself.
dadu_stop() {
  local pid=$1 tenths=$((${2:-10} * 10)) ended=1
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null; return 0; }
  for _ in $(seq "$tenths"); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid" 2>/dev/null || true
    ended=0
  fi
  wait "$pid" 2>/dev/null || true
  [ "$ended" = 1 ]
}
