#!/usr/bin/env bash
# Throughput benchmark of dadudazav on loopback (about two to three minutes;
# never part of the test suite).
#
# For datagram sizes 64, 1400 and 8192 bytes it finds the highest rate each
# receiver logs without loss (doubling steps, a short bisection, a confirming
# run; loss counted by thb-verify from the written files), for:
#   dadudazav                 the logger, run in a default system made here
#   thb-reference-receiver    recvmmsg and one write per datagram
#   socat                     UDP-RECV written to a file
#   tcpdump -U -w             on the loopback interface, where installed
# It also measures CPU time and context switches per datagram at a steady
# 1000 datagrams/s, peak resident memory, a burst of 20000 datagrams of 1400
# bytes after idle, and the drain capacity: the receiver is stopped (SIGSTOP)
# while 60000 datagrams of 64 bytes (20000 of 1400) fill its socket buffer,
# then continued; the count divided by the time until all are in the file
# (the median of DRAIN_RUNS runs, 5 by default).
# For the logger alone, a held-dispatch flood: its dispatch thread is held
# 10 s in a token read (the token lock held by thb-hold-lock) while the data
# port is flooded at full speed (FLOOD_COUNT datagrams of 1400 bytes); peak
# resident memory above the idle figure, and logged plus dropped by the
# kernel against sent, from the logger's closing "Datagrams:" line.
# Rotation under load, for the logger alone, three times in fresh processes
# (sync at its 1 s default, sync off with DADU_SYNC_INTERVAL=0, and
# DADU_CHECKSUMS=1): 1400-byte datagrams at ROTATE_RATE/s (200000, or half
# the logger's measured 1400-byte drain capacity when that is lower) for
# ROTATE_SECONDS (24) with a start sentence for a new folder every 4 s;
# dropped by the kernel and refused by the file from its closing
# "Datagrams:" line, against sent.
# Prints one Markdown table and saves a PNG plot of loss against offered rate.
#
# The rate trials send with UDP segmentation offload (the sender hands the
# kernel a run of datagrams at once; each receiver still gets single
# datagrams). With NETNS=1 (the default, as root) the whole run happens in a
# private network namespace, and during the rate trials the sender runs on
# core 0 while the receiver and the loopback's receive processing (RPS) run on
# core 1, as a real network card would put it on the receiving side: the
# sender is then no longer the limit.
#
# The logger binds the fixed ports 3021 and 5093; the script takes the
# machine-wide fixed-ports lock (after building) so it never runs beside the
# test suites.
#
# Environment: BUILD_DIR (default build-bench), OUT_DIR (default
# bench/results), KEEP_WORK (keep the temporary files), TRIAL_SECONDS (0.5), SIZES ("64 1400 8192"),
# QUIET_SECONDS (20), START_RATE (4000), MAX_RATE (1024000), BISECT_STEPS (5),
# FLOOD_COUNT (1000000), DRAIN_RUNS (5, odd), ROTATE_RATE, ROTATE_SECONDS (24),
# ROWS ("all", or any of "rate cpu drain burst flood rotate" to
# measure only those rows, for repeated runs of one figure), GSO (1; 0 makes
# the rate trials' sender send datagram by datagram), NETNS (1; 0 runs on the
# machine's own loopback, where the sender's core also does the receive
# processing), RATE_PIN (SENDER_CPU,RECEIVER_CPU of the rate trials in the
# namespace; default 0,1), PIN ("" or "SENDER_CPU,RECEIVER_CPU": sender and
# receivers pinned to those cores, e.g. PIN=0,1).
set -euo pipefail
shopt -s inherit_errexit

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="$(realpath -m "${BUILD_DIR:-$ROOT/build-bench}")"
OUT_DIR="$(realpath -m "${OUT_DIR:-$ROOT/bench/results}")"
TRIAL_SECONDS="${TRIAL_SECONDS:-0.5}"
SIZES="${SIZES:-64 1400 8192}"
START_RATE="${START_RATE:-4000}"
MAX_RATE="${MAX_RATE:-1024000}"
# Five steps find the limit to within a 32nd of the doubling step where the
# first loss came (16,000/s between 512,000 and 1,024,000/s); three left
# 64,000/s there, about the whole difference between the receivers at 64 B.
BISECT_STEPS="${BISECT_STEPS:-5}"
ROWS="${ROWS:-all}"
want() { [ "$ROWS" = all ] || [[ " $ROWS " == *" $1 "* ]]; }
DATA_PORT=3021
ALT_PORT=39021            # reference, socat and tcpdump listen here
MAX_TRIAL_BYTES=$((256 * 1024 * 1024))

log() { echo "bench: $*" >&2; }
# Measurements run in subshells that print their figures: a failure there
# ends the whole run (through the TERM trap below, which runs the clean-up).
die() {
  log "$*"
  [ "$BASHPID" = "$$" ] || kill -TERM "$$"
  exit 1
}
# shellcheck source=../scripts/lib/logger-run.sh
source "$ROOT/scripts/lib/logger-run.sh"

# --- packages -------------------------------------------------------------
need_package() {  # need_package COMMAND PACKAGE
  command -v "$1" >/dev/null && return 0
  log "installing $2 (for $1)"
  if [ -z "${BENCH_APT_UPDATED:-}" ]; then
    apt-get update -qq >/dev/null 2>&1 || true
    BENCH_APT_UPDATED=1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$2" >/dev/null 2>&1 || true
  command -v "$1" >/dev/null
}
need_package gnuplot gnuplot-nox || log "gnuplot unavailable: no plot"
need_package socat socat || log "socat unavailable: its column stays empty"
command -v ss >/dev/null || die "ss (iproute2) is needed"

# --- build ----------------------------------------------------------------
dadu_build_release "$BUILD_DIR" dadudazav thb-sensor-sim thb-verify thb-run-stats thb-controller \
  thb-reference-receiver thb-hold-lock thb-drain-watch
LOGGER="$BUILD_DIR/app/dadudazav"
SIM="$BUILD_DIR/tools/sensorsim/thb-sensor-sim"
VERIFY="$BUILD_DIR/tools/verifier/thb-verify"
RUN_STATS="$BUILD_DIR/tools/runstats/thb-run-stats"
CONTROL="$BUILD_DIR/tools/controller/thb-controller"
REFERENCE="$BUILD_DIR/bench/reference/thb-reference-receiver"
HOLD_LOCK="$BUILD_DIR/bench/holdlock/thb-hold-lock"
DRAIN_WATCH="$BUILD_DIR/bench/drainwatch/thb-drain-watch"
FLOOD_COUNT="${FLOOD_COUNT:-1000000}"
DRAIN_RUNS="${DRAIN_RUNS:-5}"

# The machine-wide fixed-ports lock: test suites and the soak run take it too,
# so nothing else binds 3021, 5093 or 4002 (or loads the cores) meanwhile.
dadu_hold_fixed_ports_lock "${BASH_SOURCE[0]}" "$@"

# A private network namespace: its own loopback, whose receive steering the
# rate trials may change without touching the machine's.
NETNS="${NETNS:-1}"
[ "$(id -u)" = 0 ] && command -v unshare >/dev/null && command -v ip >/dev/null || NETNS=0
if [ "$NETNS" = 1 ] && [ -z "${DADU_BENCH_IN_NETNS:-}" ]; then
  # shellcheck disable=SC2016  # the inner shell expands $0 and $@
  exec unshare --net --mount bash -c 'mount --make-rprivate / && mount -t sysfs sysfs /sys &&
    ip link set lo up && exec env DADU_BENCH_IN_NETNS=1 bash "$0" "$@"' "${BASH_SOURCE[0]}" "$@"
fi
RPS_FILE=/sys/class/net/lo/queues/rx-0/rps_cpus
RATE_PIN="${RATE_PIN:-0,1}"
[ "$NETNS" = 1 ] && [ -w "$RPS_FILE" ] || RATE_PIN=""

# The rate trials' sender hands the kernel runs of datagrams as one segmented
# send (--gso): each receiver still gets single datagrams, and the sender is
# no longer slower than the receivers it measures. GSO=0 sends one by one.
SIM_GSO=(--batch 256 --gso)
[ "${GSO:-1}" = 0 ] && SIM_GSO=(--batch 64)

# Optional core pinning: the sender on one core, every receiver on another.
PIN="${PIN:-}"
SIM_PIN=()
RX_PIN=()
if [ -n "$PIN" ]; then
  SIM_PIN=(--pin-cpu "${PIN%%,*}")
  RX_PIN=(taskset -c "${PIN##*,}")
fi

# rate_layout on|off: during the rate trials (namespace only) the sender on
# one core, the receivers and the loopback's receive processing on the other.
RATE_LAYOUT=off
rate_layout() {
  [ -n "$RATE_PIN" ] || return 0
  RATE_LAYOUT=$1
  if [ "$1" = on ]; then
    SIM_PIN=(--pin-cpu "${RATE_PIN%%,*}")
    RX_PIN=(taskset -c "${RATE_PIN##*,}")
    printf '%x\n' $((1 << ${RATE_PIN##*,})) >"$RPS_FILE"
  else
    SIM_PIN=()
    RX_PIN=()
    [ -n "$PIN" ] && SIM_PIN=(--pin-cpu "${PIN%%,*}") && RX_PIN=(taskset -c "${PIN##*,}")
    echo 0 >"$RPS_FILE"
    local cpus="0-$(($(nproc) - 1))"
    [ -n "$PIN" ] && cpus="${PIN##*,}"
    [ -n "$LOGGER_PID" ] && taskset -a -p -c "$cpus" "$LOGGER_PID" >/dev/null
  fi
  return 0
}

if dadu_udp_bound $ALT_PORT; then
  die "UDP port $ALT_PORT is in use"
fi

WORK="$(mktemp -d "${TMPDIR:-/tmp}/dadu-bench.XXXXXX")"
mkdir -p "$OUT_DIR"
TRIALS="$OUT_DIR/trials.tsv"
printf 'receiver\tsize\toffered\tachieved\tsent\tmissing\tdamaged\tduplicated\tout_of_order\tok\n' >"$TRIALS"
# The measurements run in subshells: what must outlast one lives in files.
# The process ids of the logger and of the other receiver (for the clean-up
# and for the next measurement), the next sequence number (every trial uses
# a fresh range), and each receiver's peak memory and granted buffer.
STATE="$WORK/state"
mkdir -p "$STATE"
echo 0 >"$STATE/next-seq"
RX_PID=""
LOGGER_PID=""
cleanup() {
  local rx
  rx=$(cat "$STATE/rx.pid" 2>/dev/null || true)
  if [ -n "$rx" ]; then kill "$rx" 2>/dev/null || true; fi
  LOGGER_PID=$(logger_pid)
  [ -n "$LOGGER_PID" ] && stop_logger
  if [ -n "${KEEP_WORK:-}" ]; then log "work files kept in $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT
trap 'exit 1' TERM

# take_seq COUNT: prints the first of COUNT fresh sequence numbers.
take_seq() {
  local first
  first=$(<"$STATE/next-seq")
  echo $((first + $1)) >"$STATE/next-seq"
  echo "$first"
}
logger_pid() { cat "$STATE/logger.pid" 2>/dev/null || true; }
# note_peak NAME PID: one more sample of NAME's peak resident memory.
note_peak() { peak_kib "$2" >>"$STATE/peak-$1"; }
# peak_of NAME: the highest of NAME's samples, nothing when none was above 0.
peak_of() { awk '$1 > m {m = $1} END {if (m > 0) print m}' "$STATE/peak-$1" 2>/dev/null || true; }

# --- helpers --------------------------------------------------------------
wait_bound() { dadu_wait_bound "$1"; }

dir_bytes() { find "$1" -type f -printf '%s\n' 2>/dev/null | awk '{s+=$1} END {printf "%.0f\n", s}'; }

# wait_drained DIR EXPECTED: until DIR holds EXPECTED bytes or has not grown
# for 2 s (a logger whose new file waits on a slow disk writes late, and its
# datagrams must not spill into the next trial's files).
wait_drained() {
  local last=-1 same=0 now
  for _ in $(seq 200); do
    now=$(dir_bytes "$1")
    [ "$now" -ge "$2" ] && return 0
    if [ "$now" -eq "$last" ]; then
      same=$((same + 1))
      [ "$same" -ge 20 ] && return 0
    else
      same=0
    fi
    last=$now
    sleep 0.1
  done
}

cpu_ns() {  # cpu_ns PID: CPU time of every thread, nanoseconds
  cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{s+=$1} END {printf "%.0f\n", s}'
}
peak_kib() { awk '/VmHWM/ {print $2}' /proc/"$1"/status 2>/dev/null || echo 0; }
rss_kib() { awk '/VmRSS/ {print $2}' /proc/"$1"/status 2>/dev/null || echo 0; }
# switches PID: voluntary and involuntary context switches of every thread
switches() { cat /proc/"$1"/task/*/status 2>/dev/null | awk '/ctxt_switches/ {s+=$2} END {print s+0}'; }
granted_rb() { ss -uamn "sport = :$1" | sed -n 's/.*rb\([0-9]*\).*/\1/p' | head -1; }

# --- receivers --------------------------------------------------------------
# rx_begin NAME DIR: a receiver writing into DIR, ready for a trial.
# rx_end NAME: trial over, its files complete in DIR.
SYSTEM="$WORK/system"
THB_DIR="$SYSTEM/vsx/c/vsxdata/common/thbinary"

start_logger() {
  wait_ports_exclusive
  "$ROOT/scripts/setup-system.sh" "$SYSTEM" >/dev/null
  dadu_start_logger "$LOGGER" "$SYSTEM" "$WORK/logger.out" "${RX_PIN[@]}"
  LOGGER_PID=$DADU_LOGGER_PID
  echo "$LOGGER_PID" >"$STATE/logger.pid"
  # A long interval, so no file rotates inside a trial.
  "$CONTROL" start --dir 'C:\vsxdata\common\thbinary' --interval 600 >/dev/null
}

# SIGTERM by process id rather than sentence 24: another logger may share
# the command port.
stop_logger() {
  dadu_stop "$LOGGER_PID" 30 || log "dadudazav did not end within 30 s of SIGTERM: killed"
  LOGGER_PID=""
  rm -f "$STATE/logger.pid"
}

# foreign_on_ports: true while a process other than our logger holds 3021,
# 5093 or 4002 (others' tests on this machine bind them with reuse-address).
foreign_on_ports() {
  local pid
  pid=$(logger_pid)
  dadu_foreign_on_fixed_ports "${pid:-none}"
}

# wait_ports_exclusive: waits (up to 10 minutes) until only our logger holds
# them; after another process was seen, until they stayed ours for
# QUIET_SECONDS, so a test suite that starts one logger after another has
# really finished.
QUIET_SECONDS="${QUIET_SECONDS:-20}"
wait_ports_exclusive() {
  local waited=0 quiet=0
  foreign_on_ports || return 0
  log "another process holds 3021/5093/4002; waiting until it has left them for ${QUIET_SECONDS} s"
  while [ $quiet -lt "$QUIET_SECONDS" ]; do
    if foreign_on_ports; then quiet=0; else quiet=$((quiet + 1)); fi
    waited=$((waited + 1))
    [ $waited -gt 600 ] && die "the fixed ports stayed taken"
    sleep 1
  done
  return 0
}

rx_port() { [ "$1" = dadudazav ] && echo $DATA_PORT || echo $ALT_PORT; }

rx_begin() {
  local name=$1 dir=$2
  mkdir -p "$dir"
  case $name in
    dadudazav)
      if foreign_on_ports; then
        # Another test run took the ports: our logger steps aside meanwhile,
        # so commands meant for the other logger cannot reach ours.
        note_peak dadudazav "$LOGGER_PID"
        stop_logger
        start_logger
      fi
      [ "$RATE_LAYOUT" = on ] && taskset -a -p -c "${RATE_PIN##*,}" "$LOGGER_PID" >/dev/null
      # A new start sentence closes the current file; the next datagram opens
      # a new one in the log directory.
      "$CONTROL" start --dir 'C:\vsxdata\common\thbinary' --interval 600 >/dev/null
      sleep 0.3 ;;
    reference)
      "${RX_PIN[@]}" "$REFERENCE" --port $ALT_PORT --out "$dir/ref.thb" 2>/dev/null &
      rx_started $!
      wait_bound $ALT_PORT ;;
    socat)
      "${RX_PIN[@]}" socat -u -b 65536 "UDP-RECV:$ALT_PORT,rcvbuf=32000000" "OPEN:$dir/socat.thb,creat,trunc" &
      rx_started $!
      wait_bound $ALT_PORT ;;
    tcpdump)
      tcpdump -i lo -U -B 32768 -w "$dir/capture.pcap" "udp dst port $ALT_PORT" 2>/dev/null &
      rx_started $!
      sleep 1 ;;
  esac
  granted_rb "$(rx_port "$name")" >"$STATE/granted-$name"
}
rx_started() { RX_PID=$1; echo "$1" >"$STATE/rx.pid"; }

rx_end() {  # rx_end NAME DIR EXPECTED_BYTES
  local name=$1 dir=$2 expected=$3 pid
  case $name in
    dadudazav)
      wait_drained "$THB_DIR" "$expected"
      find "$THB_DIR" -type f -name '*.thb' -exec mv {} "$dir/" \;
      pid=$LOGGER_PID ;;
    *)
      wait_drained "$dir" "$expected"
      pid=$RX_PID ;;
  esac
  note_peak "$name" "$pid"
  if [ "$name" != dadudazav ]; then
    kill "$RX_PID" 2>/dev/null || true
    wait "$RX_PID" 2>/dev/null || true
    RX_PID=""
    rm -f "$STATE/rx.pid"
  fi
}

rx_files() {  # files of a trial, in name order (time order for the logger)
  find "$1" -type f -name '*.thb' | sort
}

# verdict DIR FIRST COUNT [MISSING]: thb-verify's line for the files in DIR
# against COUNT datagrams from FIRST; without files, none received and
# MISSING (COUNT) missing.
verdict() {
  local files
  mapfile -t files < <(rx_files "$1")
  if [ ${#files[@]} -eq 0 ]; then
    echo "received=0 missing=${4:-$3} damaged=0 duplicated=0 out_of_order=0"
  else
    "$VERIFY" --quiet --expect-first "$2" --expect-count "$3" "${files[@]}" | head -1 || true
  fi
}

# sender_figures COMMAND...: runs the sensor simulator command and prints
# the NAME=VALUE figures of its closing "sent" line.
sender_figures() { "$@" | "$RUN_STATS" sender - || true; }

# trial_once NAME SIZE RATE COUNT: prints the rate the sender achieved;
# status 0 when nothing was lost, 1 on a loss, 3 when another process took
# the fixed ports meanwhile (nothing printed).
trial_once() {
  local name=$1 size=$2 rate=$3 count=$4
  local dir="$WORK/trial"
  rm -rf "$dir"
  rx_begin "$name" "$dir"
  local first sender sent bytes achieved
  first=$(take_seq "$count")
  sender=$(sender_figures "$SIM" "${SIM_PIN[@]}" --port "$(rx_port "$name")" --size "$size" --rate "$rate" \
             --count "$count" --start-seq "$first" "${SIM_GSO[@]}" --quiet)
  sent=$(dadu_field sent "$sender")
  bytes=$(dadu_field bytes "$sender")
  achieved=$(dadu_field rate "$sender")
  rx_end "$name" "$dir" "$bytes"
  if [ "$name" = dadudazav ] && foreign_on_ports; then
    rm -rf "$dir"
    return 3
  fi
  local line missing damaged duplicated disorder ok=1
  line=$(verdict "$dir" "$first" "$count")
  rm -rf "$dir"
  missing=$(dadu_field missing "$line")
  damaged=$(dadu_field damaged "$line")
  duplicated=$(dadu_field duplicated "$line")
  disorder=$(dadu_field out_of_order "$line")
  [ "$((missing + damaged + duplicated + disorder))" -eq 0 ] || ok=0
  [ "$sent" -eq "$count" ] || ok=0
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$size" "$rate" "$achieved" "$sent" \
    "$missing" "$damaged" "$duplicated" "$disorder" "$ok" >>"$TRIALS"
  log "$(printf '%-10s %5s B  offered %8s/s  achieved %8s/s  missing %7s  damaged %s  %s' \
    "$name" "$size" "$rate" "$achieved" "$missing" "$damaged" "$([ $ok = 1 ] && echo ok || echo LOSS)")"
  echo "$achieved"
  [ $ok = 1 ]
}

# trial NAME SIZE RATE COUNT: trial_once, repeated when another process took
# the fixed ports meanwhile.
trial() {
  local attempt status
  for attempt in 1 2 3 4 5; do
    status=0
    trial_once "$@" || status=$?
    [ $status = 3 ] || return $status
    log "trial disturbed by another process on the fixed ports (attempt $attempt); repeating"
  done
  return 1
}

trial_count() {  # datagrams for one trial at RATE and SIZE
  local count
  count=$(awk -v r="$1" -v t="$TRIAL_SECONDS" 'BEGIN {c = int(r * t); if (c < 2000) c = 2000; print c}')
  local cap=$((MAX_TRIAL_BYTES / $2))
  [ "$count" -gt "$cap" ] && count=$cap
  echo "$count"
}

# search NAME SIZE: prints the highest rate logged without loss: the rate
# the sender achieved in the passing trial at the highest offered rate ("≥R"
# when the sender itself could offer no more).
search() {
  local name=$1 size=$2 rate=$START_RATE good=0 bad=0 best=0 capped="" achieved
  while :; do
    if achieved=$(trial "$name" "$size" "$rate" "$(trial_count "$rate" "$size")"); then
      good=$rate
      best=$achieved
      # The sender fell well short of the offer: it, not the receiver, is the limit.
      if [ "$achieved" -lt $((rate * 8 / 10)) ]; then capped="≥"; break; fi
      [ $((rate * 2)) -gt "$MAX_RATE" ] && { capped="≥"; break; }
      rate=$((rate * 2))
    else
      bad=$rate
      break
    fi
  done
  if [ "$bad" -gt 0 ]; then
    local mid
    for _ in $(seq "$BISECT_STEPS"); do
      mid=$(((good + bad) / 2))
      [ "$mid" -le "$good" ] && break
      if achieved=$(trial "$name" "$size" "$mid" "$(trial_count "$mid" "$size")"); then
        good=$mid
        best=$achieved
      else
        bad=$mid
      fi
    done
  fi
  # Confirm; on a failure step down by a tenth, at most five times (a
  # quarter was coarser than the difference between receivers near their
  # limits).
  if [ "$good" -gt 0 ] && [ -z "$capped" ]; then
    local steps=0
    until achieved=$(trial "$name" "$size" "$good" "$(trial_count "$good" "$size")"); do
      steps=$((steps + 1))
      if [ $steps -gt 5 ]; then
        echo "<$good"
        return 0
      fi
      good=$((good * 9 / 10))
    done
    if [ "$steps" -gt 0 ] || [ "$achieved" -lt "$best" ]; then best=$achieved; fi
  fi
  echo "$capped$best"
}

# undisturbed LABEL FUNCTION NAME ARGS...: FUNCTION NAME ARGS, repeated (at
# most five times) while another process took the fixed ports meanwhile;
# prints what the last run printed.
undisturbed() {
  local label=$1 run=$2 attempt out
  shift 2
  for attempt in 1 2 3 4 5; do
    out=$("$run" "$@")
    LOGGER_PID=$(logger_pid)  # the run may have started the logger again
    if [ "$1" != dadudazav ] || ! foreign_on_ports; then break; fi
    log "$label disturbed by another process on the fixed ports (attempt $attempt); repeating"
    wait_ports_exclusive
  done
  echo "$out"
}

# steady NAME: prints the CPU microseconds and the context switches per
# datagram at 1000/s (5 s of 1400-byte datagrams).
steady() { undisturbed "steady run" steady_once "$@"; }

steady_once() {
  local name=$1 dir="$WORK/trial" pid
  rm -rf "$dir"
  rx_begin "$name" "$dir"
  [ "$name" = dadudazav ] && pid=$LOGGER_PID || pid=$RX_PID
  local count=5000 before after
  # One datagram first, so the logger's file is open before counting.
  "$SIM" "${SIM_PIN[@]}" --port "$(rx_port "$name")" --size 1400 --count 1 --start-seq "$(take_seq 1)" \
    --quiet >/dev/null
  sleep 0.5
  local sw_before sw_after
  before=$(cpu_ns "$pid")
  sw_before=$(switches "$pid")
  "$SIM" "${SIM_PIN[@]}" --port "$(rx_port "$name")" --size 1400 --rate 1000 --count $count \
    --start-seq "$(take_seq $count)" --quiet >/dev/null
  sleep 0.2
  after=$(cpu_ns "$pid")
  sw_after=$(switches "$pid")
  rx_end "$name" "$dir" $(((count + 1) * 1400))
  rm -rf "$dir"
  awk -v a="$after" -v b="$before" -v n=$count 'BEGIN {printf "%.1f ", (a - b) / n / 1000}'
  awk -v a="$sw_after" -v b="$sw_before" -v n=$count 'BEGIN {printf "%.2f\n", (a - b) / n}'
}

# burst NAME: prints the datagrams lost from 20000 x 1400 bytes sent back to
# back after idle.
burst() { undisturbed burst burst_once "$@"; }

burst_once() {
  local name=$1 dir="$WORK/trial" first count=20000
  rm -rf "$dir"
  rx_begin "$name" "$dir"
  sleep 2
  first=$(take_seq $count)
  "$SIM" "${SIM_PIN[@]}" --port "$(rx_port "$name")" --size 1400 --rate 0 --count $count --start-seq "$first" --quiet >/dev/null
  rx_end "$name" "$dir" $((count * 1400))
  dadu_field missing "$(verdict "$dir" "$first" $count)"
  rm -rf "$dir"
}

# drain NAME SIZE COUNT: prints the datagrams per second the receiver drains
# from its full socket buffer, without a sender competing for the cores:
# stopped (SIGSTOP) while COUNT datagrams are sent, then continued; COUNT
# divided by the time from the continue until the last one is in the file.
# Datagrams missing from the file are appended as " (lost N)".
# A run of 60000 small datagrams lasts well under a tenth of a second, so one
# scheduling delay on the shared machine moves it far: every receiver is
# measured DRAIN_RUNS times (5) and its median run is the figure: single
# runs of one receiver spread by up to a factor of two here.
drain() {
  local runs=() i median
  for ((i = 0; i < DRAIN_RUNS; i++)); do
    runs+=("$(undisturbed "drain run" drain_once "$@")")
  done
  median=$(printf '%s\n' "${runs[@]}" | sort -n -k1,1 | sed -n "$(((DRAIN_RUNS + 1) / 2))p")
  log "$(printf '%-10s drain %5s B x %s: median of %d runs %s/s' "$1" "$2" "$3" "$DRAIN_RUNS" "$median")"
  echo "$median"
}

drain_once() {
  local name=$1 size=$2 count=$3 dir="$WORK/trial" pid folder file=""
  rm -rf "$dir"
  rx_begin "$name" "$dir"
  if [ "$name" = dadudazav ]; then pid=$LOGGER_PID; folder=$THB_DIR; else pid=$RX_PID; folder=$dir; fi
  # One datagram first, so the file is open before the clock starts.
  local first
  first=$(take_seq $((count + 1)))
  "$SIM" "${SIM_PIN[@]}" --port "$(rx_port "$name")" --size "$size" --count 1 --start-seq "$first" --quiet >/dev/null
  for _ in $(seq 200); do
    file=$(find "$folder" -type f -name '*.thb' -size +0 2>/dev/null | head -1)
    [ -n "$file" ] && break
    sleep 0.05
  done
  local expected=$(((count + 1) * size)) t0 last_growth watch_pid
  kill -STOP "$pid"
  "$SIM" "${SIM_PIN[@]}" --port "$(rx_port "$name")" --size "$size" --rate 0 --count "$count" \
    --start-seq $((first + 1)) --quiet >/dev/null
  sleep 0.2
  # The watcher polls with a stat every 200 us: a shell loop here would take
  # most of a core from the receiver it times.
  "$DRAIN_WATCH" "$file" "$expected" >"$WORK/drain.watch" &
  watch_pid=$!
  t0=$(date +%s%N)
  kill -CONT "$pid"
  wait "$watch_pid" || true
  last_growth=$(cut -d' ' -f1 "$WORK/drain.watch")
  [ "${last_growth:-0}" -gt "$t0" ] || last_growth=$t0
  rx_end "$name" "$dir" "$expected"
  local missing result
  missing=$(dadu_field missing "$(verdict "$dir" "$first" $((count + 1)) "$count")")
  rm -rf "$dir"
  result=$(awk -v n="$count" -v t0="$t0" -v t1="$last_growth" -v lost="${missing:-$count}" \
    'BEGIN {d = (t1 - t0) / 1e9; r = d > 0 ? (n - lost) / d : 0;
            printf "%.0f", r; if (lost > 0) printf " (lost %d)", lost}')
  log "$(printf '%-10s drain %5s B x %s: %s/s' "$name" "$size" "$count" "$result")"
  echo "$result"
}

# held_flood: the logger alone, in a fresh process. Its dispatch thread is
# held in a token read for 10 s (thb-hold-lock keeps the token lock) while
# FLOOD_COUNT datagrams of 1400 bytes are sent at full speed. Prints, apart
# by tabs: MiB of peak resident memory above the idle figure; sent; logged
# (from the logger's closing "Datagrams:" line) with the datagrams
# thb-verify finds in the files; dropped by the kernel (from that line); and
# logged plus dropped by the kernel minus sent (0 is exact).
held_flood() {
  local dir="$WORK/trial"
  [ -n "$LOGGER_PID" ] && stop_logger
  start_logger
  rm -rf "$dir"
  rx_begin dadudazav "$dir"
  local first
  first=$(take_seq $((FLOOD_COUNT + 1)))
  "$SIM" "${SIM_PIN[@]}" --port $DATA_PORT --size 1400 --count 1 --start-seq "$first" --quiet >/dev/null
  sleep 1
  local idle
  idle=$(rss_kib "$LOGGER_PID")
  (
    # shellcheck disable=SC1091
    source "$SYSTEM/env.sh"
    exec "$HOLD_LOCK" 10
  ) >"$WORK/hold.out" 2>&1 &
  local hold_pid=$!
  for _ in $(seq 100); do grep -q held "$WORK/hold.out" && break; sleep 0.05; done
  grep -q held "$WORK/hold.out" || die "thb-hold-lock did not take the token lock: $(cat "$WORK/hold.out")"
  # The new start sentence's job reads the data port token and waits for the lock.
  "$CONTROL" start --dir 'C:\vsxdata\common\thbinary' --interval 600 >/dev/null
  sleep 0.3
  local sender sent
  sender=$(sender_figures "$SIM" "${SIM_PIN[@]}" --port $DATA_PORT --size 1400 --rate 0 --count "$FLOOD_COUNT" \
             --start-seq $((first + 1)) --quiet)
  sent=$(( $(dadu_field sent "$sender") + 1 ))
  wait "$hold_pid" || true
  # Until the files stop growing for 3 s.
  local last=-1 same=0 now
  for _ in $(seq 600); do
    now=$(dir_bytes "$THB_DIR")
    if [ "$now" -eq "$last" ]; then same=$((same + 1)); [ "$same" -ge 30 ] && break; else same=0; fi
    last=$now
    sleep 0.1
  done
  local peak
  peak=$(peak_kib "$LOGGER_PID")
  stop_logger
  local counts logged dropped in_files balance
  counts=$("$RUN_STATS" datagrams "$WORK/logger.out" || true)
  logged=$(dadu_field logged "$counts")
  dropped=$(dadu_field dropped "$counts")
  find "$THB_DIR" -type f -name '*.thb' -exec mv {} "$dir/" \;
  in_files=$(dadu_field received "$(verdict "$dir" "$first" "$sent")")
  rm -rf "$dir"
  if [ -n "$logged" ] && [ -n "$dropped" ]; then
    balance=$((logged + dropped - sent))
  else
    balance="no Datagrams line"
  fi
  log "held flood: idle ${idle} KiB, peak ${peak} KiB, sent $sent, logged $logged, dropped $dropped, in files $in_files"
  printf '%s\t%s\t%s\t%s\t%s\n' "$(awk -v p="$peak" -v i="$idle" 'BEGIN {printf "%.1f", (p - i) / 1024}')" \
    "$sent" "${logged:-?} (in files ${in_files:-?})" "${dropped:-?}" "$balance"
}

# rotation_run LABEL [VARIABLE=VALUE...]: the logger alone, in a fresh process
# with those settings, at ROTATION_RATE 1400-byte datagrams a second for
# ROTATE_SECONDS, a new folder every 4 s, from sequence number SEQ. Prints
# "dropped D, refused F of S sent".
rotation_run() {
  local label=$1 setting
  shift
  [ -n "$LOGGER_PID" ] && stop_logger
  for setting in "$@"; do export "${setting?}"; done
  start_logger
  for setting in "$@"; do unset "${setting%%=*}"; done
  rate_layout on
  local first=$SEQ out sent n=0
  local count=$((ROTATION_RATE * ROTATE_SECONDS))
  SEQ=$((SEQ + count + 1))
  "$SIM" "${SIM_PIN[@]}" --port $DATA_PORT --size 1400 --rate "$ROTATION_RATE" --count "$count" \
    --start-seq "$first" "${SIM_GSO[@]}" --quiet >"$WORK/rotation-sender.out" 2>&1 &
  local sim_pid=$!
  local started_ms=$((${EPOCHREALTIME/./} / 1000))
  while kill -0 "$sim_pid" 2>/dev/null; do
    if [ $(((${EPOCHREALTIME/./} / 1000) - started_ms)) -ge $(((n + 1) * 4000)) ]; then
      n=$((n + 1))
      "$CONTROL" start --dir "C:\\vsxdata\\rotation\\$n" --interval 600 >/dev/null
    fi
    sleep 0.05
  done
  wait "$sim_pid" || true
  rate_layout off
  out=$("$RUN_STATS" sender "$WORK/rotation-sender.out" || true)
  sent=$(dadu_field sent "$out")
  wait_drained "$SYSTEM/vsx/c/vsxdata" $((sent * 1400))
  stop_logger
  local line dropped refused result
  line=$("$RUN_STATS" datagrams "$WORK/logger.out" || true)
  dropped=$(dadu_field dropped "$line")
  refused=$(dadu_field refused "$line")
  result="dropped ${dropped:-?}, refused ${refused:-?} of ${sent:-?} sent"
  rm -rf "$SYSTEM/vsx/c/vsxdata/rotation" "$THB_DIR"/*.thb
  log "rotation every 4 s at $ROTATION_RATE/s, $label: $result ($n new folders)"
  echo "$result"
}

# --- run ----------------------------------------------------------------------
RECEIVERS=(dadudazav reference)
command -v socat >/dev/null && RECEIVERS+=(socat)
command -v tcpdump >/dev/null && log "tcpdump found, but its pcap output is not split into datagrams here: skipped"

declare -A RESULT=()
# measure KEY FUNCTION ARGS...: RESULT[KEY] is what FUNCTION prints. It runs
# in a subshell, which may have started the logger again: its process id is
# read back afterwards.
measure() {
  local key=$1
  shift
  RESULT[$key]=$("$@")
  LOGGER_PID=$(logger_pid)
}
# rotation LABEL [VARIABLE=VALUE...]: rotation_run from a fresh range of
# sequence numbers.
rotation() {
  SEQ=$(take_seq $((ROTATION_RATE * ROTATE_SECONDS + 1)))
  rotation_run "$@"
}
started=$(date +%s)
for name in "${RECEIVERS[@]}"; do
  [ "$name" = dadudazav ] && start_logger
  if want rate; then
    rate_layout on
    for size in $SIZES; do
      measure "$name,$size" search "$name" "$size"
      log "$name $size B: zero loss up to ${RESULT[$name,$size]}/s"
    done
    rate_layout off
  fi
  if want cpu; then
    measure "$name,steady" steady "$name"
    read -r cpu switches <<<"${RESULT[$name,steady]}"
    RESULT[$name,cpu]=$cpu
    RESULT[$name,switches]=$switches
  fi
  if want drain; then
    measure "$name,drain64" drain "$name" 64 60000
    measure "$name,drain1400" drain "$name" 1400 20000
  fi
  if want burst; then
    measure "$name,burst" burst "$name"
  fi
  granted=$(cat "$STATE/granted-$name" 2>/dev/null || true)
  RESULT[$name,granted]=${granted:-?}
  if [ "$name" = dadudazav ]; then
    note_peak dadudazav "$LOGGER_PID"
    stop_logger
  fi
  peak=$(peak_of "$name")
  RESULT[$name,peak]=${peak:-?}
done
if [ "${FLOOD_COUNT}" -gt 0 ] && want flood; then
  measure dadudazav,flood held_flood
  IFS=$'\t' read -r flood_peak flood_sent flood_logged flood_dropped flood_balance <<<"${RESULT[dadudazav,flood]}"
  RESULT[dadudazav,flood_peak]=$flood_peak
  RESULT[dadudazav,flood_sent]=$flood_sent
  RESULT[dadudazav,flood_logged]=$flood_logged
  RESULT[dadudazav,flood_dropped]=$flood_dropped
  RESULT[dadudazav,flood_balance]=$flood_balance
fi
if want rotate; then
  ROTATION_RATE=${ROTATE_RATE:-200000}
  ROTATE_SECONDS=${ROTATE_SECONDS:-24}
  drain_rate=${RESULT[dadudazav,drain1400]:-}
  drain_rate=${drain_rate%% *}
  if [ -z "${ROTATE_RATE:-}" ] && [[ $drain_rate =~ ^[0-9]+$ ]] && [ $((drain_rate / 2)) -lt "$ROTATION_RATE" ]; then
    ROTATION_RATE=$((drain_rate / 2))
  fi
  measure dadudazav,rotate_sync rotation "sync every 1 s (default)"
  measure dadudazav,rotate_nosync rotation "sync only at close" DADU_SYNC_INTERVAL=0
  measure dadudazav,rotate_checksums rotation "checksums on" DADU_CHECKSUMS=1
fi
elapsed=$(($(date +%s) - started))

# --- report -------------------------------------------------------------------
ratio() {  # ratio A B: A / B with two decimals; a bound when either is one
  local a=$1 b=$2 mark=""
  case "$a$b" in *—*) echo "n/a"; return ;; esac
  case "$a" in ≥*|\<*) ;; *) case "$b" in ≥*) mark="≤" ;; \<*) mark="≥" ;; esac ;; esac
  case "$b" in ≥*|\<*) ;; *) case "$a" in ≥*) mark="≥" ;; \<*) mark="<" ;; esac ;; esac
  case "$a" in ≥*|\<*) case "$b" in ≥*|\<*) echo "n/a (both bounds)"; return ;; esac ;; esac
  awk -v a="${a#[≥<]}" -v b="${b#[≥<]}" -v m="$mark" \
    'BEGIN {if (b + 0 > 0) printf "%s%.2f", m, a / b; else print "n/a"}'
}
col() { echo "${RESULT[$1,$2]:-—}"; }
TABLE="$OUT_DIR/table.md"
tcpdump_note="not installed"
command -v tcpdump >/dev/null && tcpdump_note="skipped"
{
  echo '| Figure | dadudazav | reference | dadudazav / reference | socat | tcpdump |'
  echo '|---|---|---|---|---|---|'
  row() {  # row LABEL KEY
    printf '| %s | %s | %s | %s | %s | %s |\n' "$1" "$(col dadudazav "$2")" "$(col reference "$2")" \
      "$(ratio "$(col dadudazav "$2")" "$(col reference "$2")")" "$(col socat "$2")" "$tcpdump_note"
  }
  for size in $SIZES; do row "Zero-loss rate, $size B (datagrams/s)" "$size"; done
  row "CPU per datagram at 1000/s, 1400 B (µs)" cpu
  row "Context switches per datagram at 1000/s, 1400 B" switches
  row "Drain capacity, 64 B × 60000 (datagrams/s)" drain64
  row "Drain capacity, 1400 B × 20000 (datagrams/s)" drain1400
  row "Peak resident memory (KiB)" peak
  row "Burst of 20000 × 1400 B after idle: lost" burst
  row "Receive buffer granted (bytes, ss rb; 32000000 asked)" granted
  row "Held dispatch 10 s + flood of 1400 B: peak resident above idle (MiB)" flood_peak
  row "Held dispatch 10 s + flood: sent" flood_sent
  row "Held dispatch 10 s + flood: logged" flood_logged
  row "Held dispatch 10 s + flood: dropped by the kernel" flood_dropped
  row "Held dispatch 10 s + flood: logged + dropped − sent" flood_balance
  row "New file every 4 s, 1400 B at ${ROTATION_RATE:-?}/s for ${ROTATE_SECONDS:-?} s, sync every 1 s" rotate_sync
  row "The same, sync only at close (DADU_SYNC_INTERVAL=0)" rotate_nosync
  row "The same, sync every 1 s and checksums on (DADU_CHECKSUMS=1)" rotate_checksums
  echo
  echo "Loopback, $(nproc) CPUs, kernel $(uname -r), net.core.rmem_max $(cat /proc/sys/net/core/rmem_max);"
  echo "trials of ${TRIAL_SECONDS} s (at least 2000 datagrams), doubling from $START_RATE/s up to $MAX_RATE/s,"
  echo "$BISECT_STEPS bisection steps and a confirming run (a failed one steps down by a tenth); \"≥\" marks a rate the sender could not exceed"
  echo "(sender and receivers share the CPUs, so such bounds compare badly), \"<\" a rate never confirmed."
  [[ " ${SIM_GSO[*]} " == *" --gso "* ]] && echo "Rate trials sent with UDP segmentation offload (runs of up to 64 datagrams a send, 256 a call)."
  [ -n "$RATE_PIN" ] && echo "Rate trials in a private network namespace: sender on core ${RATE_PIN%%,*}," \
    "receiver and the loopback's receive processing (RPS) on core ${RATE_PIN##*,}."
  [ -n "$PIN" ] && echo "Sender pinned to core ${PIN%%,*}, receivers to core ${PIN##*,}."
  echo "Drain rows: the median of $DRAIN_RUNS runs of each receiver."
  echo "Whole run: ${elapsed} s. Trials: $TRIALS"
} >"$TABLE"
cat "$TABLE"

if command -v gnuplot >/dev/null; then
  PLOT="$OUT_DIR/loss-vs-rate.png"
  n=0
  for size in $SIZES; do n=$((n + 1)); done
  {
    echo "set terminal pngcairo size $((n * 520)),420 font 'Sans,9'"
    echo "set output '$PLOT'"
    echo "set multiplot layout 1,$n title 'Loss against offered rate (loopback)'"
    echo "set logscale x; set xlabel 'offered datagrams/s'; set ylabel 'lost %'; set key top left"
    echo "set yrange [-0.5:*]"
    for size in $SIZES; do
      echo "set title '$size-byte datagrams'"
      plots=()
      for name in "${RECEIVERS[@]}"; do
        data="$WORK/plot-$name-$size.dat"
        awk -F '\t' -v n="$name" -v s="$size" '$1 == n && $2 == s {print $3, 100 * $6 / $5}' "$TRIALS" |
          sort -n -k1,1 >"$data"
        [ -s "$data" ] && plots+=("'$data' using 1:2 with linespoints title '$name'")
      done
      [ ${#plots[@]} -gt 0 ] && (IFS=','; echo "plot ${plots[*]}")
    done
    echo "unset multiplot"
  } >"$WORK/plot.gp"
  if gnuplot "$WORK/plot.gp" 2>"$WORK/plot.err"; then
    echo "Plot: $PLOT"
  else
    log "gnuplot failed: $(head -3 "$WORK/plot.err")"
  fi
fi
