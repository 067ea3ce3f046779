#!/usr/bin/env bash
# Soak run of dadudazav (never part of CI).
#
# The sensor simulator sends numbered "#THB" datagrams at a fixed rate for a
# given time while a controller loop starts a new file every few seconds
# (sentence 178 with a template that carries a rotation counter) and asks for
# a reread now and then (sentence 6). Afterwards the script checks that the
# datagrams in every .thb file of the system, concatenated in file order,
# are exactly the ones sent (none missing, doubled, reordered or damaged)
# and that the logger's resident memory stayed flat.
#
#   soak.sh [--duration SECONDS] [--rate N] [--rotate SECONDS] [--reread SECONDS]
#           [--size N | --size MIN-MAX] [--sample SECONDS] [--rss-margin KIB]
#           [--crash N] [--keep]
#
# Defaults: 600 s, 1000 datagrams/s, a new file every 5 s, a reread every
# 60 s, sizes 64-1400 bytes, a memory sample every 2 s, margin 1024 KiB.
#
# --crash N: the logger is killed with SIGKILL N times at random moments of
# the run and started again at once after each. Datagrams sent while it is
# down are lost by design; every file must still hold whole datagrams only,
# in order, none twice, and no file left by an earlier run may change (each
# kill compares the files' SHA-256 digests with those after the kill
# before). Memory is not compared across the runs.
#
# File order. Every .thb file under the system's vsx tree is collected: the
# files of our start sentences ("soak_<counter>_<time>.thb", the counter
# kept apart from the time by a doubled underscore in the template), the files a
# reread opens with the built-in defaults ("<time>.thb") and the files that
# follow the database's own start sentence ("THBinary<time>.thb"). Names have
# a resolution of one second, so the files are ordered by the sequence
# number of their first datagram; the logger never writes two files at once,
# so this is the order in which they were written. As a cross-check, the
# rotation counters of the "soak_" files must rise in that order, which a
# file written out of place would break.
#
# Memory: VmRSS of the logger from /proc/<pid>/status every --sample seconds
# into rss.csv (with VmHWM, threads and open descriptors). Flat means: the
# highest sample of the last third of the run is at most --rss-margin KiB
# above the highest sample of the first third, and the descriptor count of
# the last third never exceeds that of the first third by more than 2.
#
# Exit status 0 when everything was logged exactly once, in order and
# undamaged, memory stayed flat and the logger exited with status 0; 1
# otherwise; 2 on a usage error.
#
# The script binds the fixed ports 3021, 5093 and 4002 and therefore runs
# under the machine-wide lock that the test suites and the benchmark take
# (flock on /tmp/dadudazav-fixed-ports.lock, or DADU_FIXED_PORTS_LOCK).
# Building happens before the lock is taken, so a long build does not hold
# up others' test runs.
#
# Environment: BUILD_DIR (default build; a fresh tree is configured as a
# Release build without tests), TMPDIR.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="$(realpath -m "${BUILD_DIR:-$ROOT/build}")"

DURATION=600
RATE=1000
ROTATE=5
REREAD=60
SIZE="64-1400"
SAMPLE=2
RSS_MARGIN_KIB=1024
FD_MARGIN=2
KEEP=0
CRASHES=0
FIRST_SEQ=1

log() { echo "soak: $*" >&2; }
die() { log "$*"; exit 1; }
# shellcheck source=lib/logger-run.sh
source "$ROOT/scripts/lib/logger-run.sh"
usage() {  # usage [STATUS]: the usage text, on stdout for --help
  if [ "${1:-2}" = 0 ]; then
    sed -n '12,24p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
  else
    sed -n '12,24p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
  fi
  exit "${1:-2}"
}

is_uint() { [[ $1 =~ ^[0-9]+$ ]]; }
is_number() { [[ $1 =~ ^[0-9]+(\.[0-9]+)?$ ]]; }
is_positive() { is_uint "$1" && [ "$1" -gt 0 ]; }
is_positive_number() { is_number "$1" && [ "$1" != 0 ]; }

ARGS=("$@")
while [ $# -gt 0 ]; do
  case "$1" in
    --keep) KEEP=1; shift; continue ;;
    -h|--help) usage 0 ;;
    --duration|--rate|--rotate|--reread|--size|--sample|--rss-margin|--crash)
      [ $# -ge 2 ] || { log "$1 needs a value"; usage; } ;;
    *) log "unknown option $1"; usage ;;
  esac
  case "$1" in
    --duration) is_positive "$2" || { log "bad duration $2"; usage; }; DURATION=$2 ;;
    --rate) is_positive_number "$2" || { log "bad rate $2"; usage; }; RATE=$2 ;;
    --rotate) is_positive "$2" || { log "bad rotate period $2"; usage; }; ROTATE=$2 ;;
    --reread) is_positive "$2" || { log "bad reread period $2"; usage; }; REREAD=$2 ;;
    --size) [[ $2 =~ ^[0-9]+(-[0-9]+)?$ ]] || { log "bad size $2"; usage; }; SIZE=$2 ;;
    --sample) is_positive "$2" || { log "bad sample period $2"; usage; }; SAMPLE=$2 ;;
    --rss-margin) is_uint "$2" || { log "bad margin $2"; usage; }; RSS_MARGIN_KIB=$2 ;;
    --crash) is_uint "$2" || { log "bad crash count $2"; usage; }; CRASHES=$2 ;;
  esac
  shift 2
done
if [[ $SIZE == *-* ]]; then
  SIZE_ARGS=(--min-size "${SIZE%-*}" --max-size "${SIZE#*-}")
else
  SIZE_ARGS=(--size "$SIZE")
fi

LOGGER="$BUILD_DIR/app/dadudazav"
SIM="$BUILD_DIR/tools/sensorsim/thb-sensor-sim"
VERIFY="$BUILD_DIR/tools/verifier/thb-verify"
RUN_STATS="$BUILD_DIR/tools/runstats/thb-run-stats"
CONTROL="$BUILD_DIR/tools/controller/thb-controller"

# --- build, then take the lock by running this script again under flock ------
if [ -z "${DADU_FIXED_PORTS_HELD:-}" ]; then
  command -v ss >/dev/null || die "ss (iproute2) is needed"
  log "building dadudazav and the tools in $BUILD_DIR"
  dadu_build_release "$BUILD_DIR" dadudazav thb-sensor-sim thb-controller thb-verify thb-run-stats
  dadu_hold_fixed_ports_lock "${BASH_SOURCE[0]}" "${ARGS[@]}"
fi
for exe in "$LOGGER" "$SIM" "$VERIFY" "$RUN_STATS" "$CONTROL"; do
  [ -x "$exe" ] || die "$exe is missing"
done

# --- work area and clean-up ------------------------------------------------------
WORK="$(mktemp -d "${TMPDIR:-/tmp}/dadu-soak.XXXXXX")"
SYSTEM="$WORK/system"
VSX="$SYSTEM/vsx"
SOAK_DIR_SYSTEM='C:\vsxdata\soak'   # our start sentences' directory, as the logger sees it
RSS_CSV="$WORK/rss.csv"
SIM_PID="" LOGGER_PID="" LISTEN_PID=""

cleanup() {
  dadu_stop "$SIM_PID" || true
  dadu_stop "$LOGGER_PID" || true
  dadu_stop "$LISTEN_PID" || true
}
trap cleanup EXIT
trap 'log "interrupted"; exit 130' INT TERM

# --- helpers -------------------------------------------------------------------------
now_ms() { local t=${EPOCHREALTIME/./}; echo $((t / 1000)); }

foreign_on_ports() { dadu_foreign_on_fixed_ports "$LOGGER_PID" "$LISTEN_PID"; }

thb_files() { find "$VSX" -type f -name '*.thb' -print 2>/dev/null; }
thb_bytes() { find "$VSX" -type f -name '*.thb' -printf '%s\n' 2>/dev/null | awk '{s += $1} END {printf "%.0f\n", s}'; }
thb_count() { find "$VSX" -type f -name '*.thb' 2>/dev/null | wc -l; }

status_field() {  # status_field PID FIELD: value (kB) of FIELD in /proc/PID/status
  awk -v f="$2:" '$1 == f {print $2}' /proc/"$1"/status 2>/dev/null
}

sample() {  # one line of rss.csv
  local elapsed=$1 rss hwm threads fds
  rss=$(status_field "$LOGGER_PID" VmRSS)
  [ -n "$rss" ] || return 0
  hwm=$(status_field "$LOGGER_PID" VmHWM)
  threads=$(status_field "$LOGGER_PID" Threads)
  fds=$(find /proc/"$LOGGER_PID"/fd -mindepth 1 -maxdepth 1 2>/dev/null | wc -l)
  printf '%s,%s,%s,%s,%s,%s,%s\n' "$elapsed" "$rss" "$hwm" "$threads" "$fds" "$(thb_count)" \
    "$(thb_bytes)" >>"$RSS_CSV"
}

ROTATIONS=0
REREADS=0
KILLS=0
CHANGED_FILES=0
thb_digests() { thb_files | xargs -r sha256sum | awk '{print $1}' | sort; }
# crash_and_restart: SIGKILL, a check that the files of earlier runs are
# unchanged, and a new run that is back on its ports at once.
crash_and_restart() {
  local before after ons
  kill -KILL "$LOGGER_PID" 2>/dev/null || true
  wait "$LOGGER_PID" 2>/dev/null || true
  KILLS=$((KILLS + 1))
  thb_digests >"$WORK/digests-$KILLS.txt"
  if [ "$KILLS" -gt 1 ]; then
    # Every digest of the kill before is still there (a file moved aside
    # keeps its content under another name).
    before="$WORK/digests-$((KILLS - 1)).txt" after="$WORK/digests-$KILLS.txt"
    if [ -n "$(comm -23 "$before" "$after")" ]; then
      CHANGED_FILES=$((CHANGED_FILES + $(comm -23 "$before" "$after" | wc -l)))
      log "kill $KILLS: a file of an earlier run changed"
    fi
  fi
  ons=$(grep -c ',182,ON' "$WORK/status.log" || true)
  dadu_start_logger "$LOGGER" "$SYSTEM" "$WORK/logger-$KILLS.out"
  LOGGER_PID=$DADU_LOGGER_PID
  for _ in $(seq 300); do
    [ "$(grep -c ',182,ON' "$WORK/status.log" || true)" -gt "$ons" ] && break
    sleep 0.1
  done
}
soak_template() { printf 'soak_%06d__TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_.thb' "$1"; }
send_start() {  # sentence 178 with the next rotation counter
  "$CONTROL" start --dir "$SOAK_DIR_SYSTEM" --template "$(soak_template "$ROTATIONS")" \
    --interval 60 >>"$WORK/controller.log" 2>&1 || log "start sentence $ROTATIONS not sent"
  ROTATIONS=$((ROTATIONS + 1))
}
send_reread() {
  "$CONTROL" reread >>"$WORK/controller.log" 2>&1 || log "reread not sent"
  REREADS=$((REREADS + 1))
}
# send_start_and_reread: the start sentence of the next rotation and a
# reread from one socket, microseconds apart (thb-controller sends one
# sentence per run, a few milliseconds apart), so that the reread mostly
# arrives before the new file's first datagram. The sentences are the ones
# thb-controller builds.
send_start_and_reread() {
  local start reread=$'$THVSX,6,\n\r'
  start="\$THVSX,178,$SOAK_DIR_SYSTEM,$(soak_template "$ROTATIONS"),60,3021"$'\n\r'
  if { printf '%s' "$start" >&3 && printf '%s' "$reread" >&3; } 3>/dev/udp/127.0.0.1/5093; then
    printf '%s sent to 127.0.0.1:5093 (one socket): %q then %q\n' "$(date '+%F %T.%3N')" "$start" \
      "$reread" >>"$WORK/controller.log"
  else
    log "start sentence $ROTATIONS with reread not sent"
  fi
  ROTATIONS=$((ROTATIONS + 1))
  REREADS=$((REREADS + 1))
}

# --- system and logger ----------------------------------------------------------------
log "work folder $WORK"
"$ROOT/scripts/setup-system.sh" "$SYSTEM" >/dev/null

# Everyone else who binds these ports takes the same lock; a process that
# does not (an older test build, a stray logger) gets two minutes to leave.
dadu_wait_fixed_ports_free 120 || die "the fixed ports stay taken (pids: $(dadu_fixed_port_pids | tr '\n' ' '))"

# Status sentences arrive on 127.0.0.1:4002; one listener records them all.
"$CONTROL" listen --timeout $((DURATION + 900)) >"$WORK/status.log" 2>&1 &
LISTEN_PID=$!
dadu_wait_bound 4002 || die "the status listener did not bind port 4002"

dadu_start_logger "$LOGGER" "$SYSTEM" "$WORK/logger.out"
LOGGER_PID=$DADU_LOGGER_PID
# The seeded database has logging selected: the logger prepares logging by
# itself and reports "ON" once it has read its settings.
STATUS_ON='status: [$]THVSX,182,ON'
for _ in $(seq 300); do
  grep -q "$STATUS_ON" "$WORK/status.log" && break
  sleep 0.1
done
grep -q "$STATUS_ON" "$WORK/status.log" ||
  die "no status ON from the logger after start-up (see $WORK/status.log)"

echo "elapsed_s,vmrss_kib,vmhwm_kib,threads,fds,thb_files,thb_bytes" >"$RSS_CSV"
sample 0
send_start

# --- the run ---------------------------------------------------------------------------
log "sending ${RATE}/s for ${DURATION} s, sizes $SIZE; new file every ${ROTATE} s, reread every ${REREAD} s"
"$SIM" --port 3021 --rate "$RATE" --duration "$DURATION" --start-seq "$FIRST_SEQ" \
  "${SIZE_ARGS[@]}" --quiet >"$WORK/sender.out" 2>&1 &
SIM_PID=$!
start_ms=$(now_ms)
next_rotate=$((ROTATE * 1000))
# Rereads alternate. The first, third, ... fall half a rotation period after
# a rotation, while a file is open: the logger closes it and the next file
# follows the built-in defaults ("<time>.thb" in the default directory). The
# second, fourth, ... go out with the next rotation's start sentence, so the
# reread mostly arrives before the new file's first datagram: the logger
# then reads the database again and posts its own start sentence, and the
# next file follows the database's settings ("THBinary<time>.thb").
next_reread=$((REREAD * 1000 + ROTATE * 500))
PAIR_NEXT=0
next_sample=$((SAMPLE * 1000))
next_progress=60000
DISTURBED=""
# Kills at random moments, one in each of CRASHES equal stretches of the run.
next_crash=-1
crash_at() {  # crash_at K: a random moment (ms) of stretch K
  local stretch=$((DURATION * 1000 / (CRASHES + 1)))
  echo $(($1 * stretch + RANDOM * stretch / 32768))
}
[ "$CRASHES" -gt 0 ] && next_crash=$(crash_at 0)
while kill -0 "$SIM_PID" 2>/dev/null; do
  t=$(($(now_ms) - start_ms))
  if [ $t -ge $next_reread ]; then
    if [ $((REREADS % 2)) -eq 0 ]; then
      send_reread
    else
      PAIR_NEXT=1
    fi
    next_reread=$((next_reread + REREAD * 1000))
  fi
  if [ $t -ge $next_rotate ]; then
    if [ $PAIR_NEXT = 1 ]; then
      send_start_and_reread
      PAIR_NEXT=0
    else
      send_start
    fi
    next_rotate=$((next_rotate + ROTATE * 1000))
  fi
  if [ "$next_crash" -ge 0 ] && [ $t -ge "$next_crash" ]; then
    crash_and_restart
    next_crash=-1
    [ "$KILLS" -lt "$CRASHES" ] && next_crash=$(crash_at "$KILLS")
  fi
  if [ $t -ge $next_sample ]; then
    sample $((t / 1000))
    foreign_on_ports && DISTURBED="${DISTURBED:-$(dadu_fixed_port_pids | tr '\n' ' ')}"
    next_sample=$((next_sample + SAMPLE * 1000))
  fi
  if [ $t -ge $next_progress ]; then
    log "$((t / 1000)) s: $(thb_count) files, $(thb_bytes) bytes, VmRSS $(status_field "$LOGGER_PID" VmRSS) kB"
    next_progress=$((next_progress + 60000))
  fi
  kill -0 "$LOGGER_PID" 2>/dev/null || break
  sleep 0.1
done
# The logger ended early: the sender stops too (it reports what it sent).
kill -0 "$SIM_PID" 2>/dev/null && kill -INT "$SIM_PID" 2>/dev/null
sim_rc=0
wait "$SIM_PID" || sim_rc=$?
SIM_PID=""
SENDER_LINE=$(grep '^sent ' "$WORK/sender.out" || true)
SENDER=$("$RUN_STATS" sender "$WORK/sender.out" || true)
SENT=$(dadu_field sent "$SENDER")
SENT_BYTES=$(dadu_field bytes "$SENDER")
SENT_ERRORS=$(dadu_field errors "$SENDER")
NEXT_SEQ=$(dadu_field next "$SENDER")
if [ -z "$SENT" ] || [ -z "$NEXT_SEQ" ]; then
  die "the sender reported nothing (status $sim_rc): $(cat "$WORK/sender.out")"
fi
EXPECTED=$((NEXT_SEQ - FIRST_SEQ))
LAST_SEQ=$((NEXT_SEQ - 1))

# --- drain, stop, terminate --------------------------------------------------------------
# The queue has drained when the files hold every byte sent, or when they
# have stopped growing for 5 s (something was lost).
last=-1 same=0
for _ in $(seq 600); do
  now=$(thb_bytes)
  [ "$now" -ge "$SENT_BYTES" ] && break
  if [ "$now" -eq "$last" ]; then
    same=$((same + 1))
    [ $same -ge 50 ] && break
  else
    same=0
  fi
  last=$now
  sleep 0.1
done
sample $((($(now_ms) - start_ms) / 1000))

LOGGER_RC="not running"
if kill -0 "$LOGGER_PID" 2>/dev/null; then
  "$CONTROL" stop >>"$WORK/controller.log" 2>&1 || log "stop sentence not sent"
  sleep 0.5
  "$CONTROL" terminate >>"$WORK/controller.log" 2>&1 || log "terminate sentence not sent"
  for _ in $(seq 300); do
    kill -0 "$LOGGER_PID" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$LOGGER_PID" 2>/dev/null; then
    LOGGER_RC="hung (killed)"
    dadu_stop "$LOGGER_PID" || true
  else
    rc=0
    wait "$LOGGER_PID" || rc=$?
    LOGGER_RC=$rc
  fi
else
  rc=0
  wait "$LOGGER_PID" || rc=$?
  LOGGER_RC="died early ($rc)"
fi
LOGGER_PID=""
dadu_stop "$LISTEN_PID" || true
LISTEN_PID=""

# --- files in order and verification -------------------------------------------------------
# thb-verify orders the files by the sequence number of their first datagram;
# a file that does not start with a datagram goes last.
declare -a FILES=()
mapfile -t FILES < <(thb_files)
[ ${#FILES[@]} -eq 0 ] || mapfile -t FILES < <("$VERIFY" --print-order "${FILES[@]}")

# file_kinds FILE...: of files in sequence order, prints the number of
# rotation files (soak_*), of built-in defaults, of database settings
# (THBinary*), of others, and how often a rotation counter did not rise.
file_kinds() {
  local soak=0 default=0 database=0 other=0 errors=0 prev=-1 f name c
  for f in "$@"; do
    name=$(basename "$f")
    if [[ $name =~ ^soak_([0-9]{6})_ ]]; then
      soak=$((soak + 1))
      c=$((10#${BASH_REMATCH[1]}))
      if [ $c -le $prev ]; then
        errors=$((errors + 1))
        log "rotation $c comes after rotation $prev in sequence order: $name"
      fi
      prev=$c
    elif [[ $name =~ ^THBinary ]]; then
      database=$((database + 1))
    elif [[ $name =~ ^[0-9]{8}_[0-9]{6} ]]; then
      default=$((default + 1))
    else
      other=$((other + 1))
    fi
  done
  echo "$soak $default $database $other $errors"
}
read -r N_SOAK N_DEFAULT N_DATABASE N_OTHER COUNTER_ERRORS < <(file_kinds "${FILES[@]}")
printf '%s\n' "${FILES[@]}" >"$WORK/files-in-order.txt"

VERDICT="files=0 received=0 missing=$EXPECTED duplicated=0 out_of_order=0 damaged=0 unexpected=0"
if [ ${#FILES[@]} -gt 0 ]; then
  "$VERIFY" --expect-first "$FIRST_SEQ" --expect-count "$EXPECTED" "${FILES[@]}" >"$WORK/verify.txt" || true
  VERDICT=$(grep '^files=' "$WORK/verify.txt" || echo "$VERDICT")
fi
RECEIVED=$(dadu_field received "$VERDICT") MISSING=$(dadu_field missing "$VERDICT")
DUPLICATED=$(dadu_field duplicated "$VERDICT") DISORDER=$(dadu_field out_of_order "$VERDICT")
DAMAGED=$(dadu_field damaged "$VERDICT") UNEXPECTED=$(dadu_field unexpected "$VERDICT")

# --- memory --------------------------------------------------------------------------------
# thb-run-stats compares the thirds of rss.csv by sample index.
MEMORY=$("$RUN_STATS" memory --rss-margin "$RSS_MARGIN_KIB" --fd-margin "$FD_MARGIN" "$RSS_CSV" || true)
[ -n "$MEMORY" ] || die "thb-run-stats could not read $RSS_CSV"
memory() { dadu_field "$1" "$MEMORY"; }
RSS_N=$(memory samples) RSS_FIRST=$(memory first) RSS_LAST=$(memory last) RSS_MIN=$(memory min)
RSS_MAX=$(memory max) RSS_MAX1=$(memory max_first_third) RSS_MAX3=$(memory max_last_third)
FD_MAX1=$(memory fds_first_third) FD_MAX3=$(memory fds_last_third)
THR_FIRST=$(memory threads_first) THR_LAST=$(memory threads_last) SLOPE=$(memory slope) HWM=$(memory hwm)
RSS_FLAT=$(memory rss_flat) FD_FLAT=$(memory fds_flat)

# --- summary -------------------------------------------------------------------------------
OK=1
problems=()
[ "${SENT_ERRORS:-0}" -eq 0 ] || problems+=("the sender skipped $SENT_ERRORS sequences it could not send")
# Datagrams sent while a killed logger was down are lost by design.
[ "$MISSING" = 0 ] || [ "$CRASHES" -gt 0 ] || problems+=("missing datagrams")
[ "$DUPLICATED" = 0 ] || problems+=("duplicated datagrams")
[ "$DISORDER" = 0 ] || problems+=("datagrams out of order")
[ "$DAMAGED" = 0 ] || problems+=("damaged datagrams")
[ "$UNEXPECTED" = 0 ] || problems+=("datagrams outside the sent range")
[ "$RECEIVED" = "$EXPECTED" ] || [ "$CRASHES" -gt 0 ] || problems+=("logged $RECEIVED of $EXPECTED")
[ "$COUNTER_ERRORS" -eq 0 ] || problems+=("rotation files out of order")
if [ "$CRASHES" = 0 ]; then
  [ "$RSS_FLAT" = 1 ] || problems+=("memory grew")
  [ "$FD_FLAT" = 1 ] || problems+=("open descriptors grew")
else
  [ "$KILLS" = "$CRASHES" ] || problems+=("killed $KILLS of $CRASHES times")
  [ "$CHANGED_FILES" = 0 ] || problems+=("$CHANGED_FILES files of earlier runs changed")
fi
[ "$LOGGER_RC" = 0 ] || problems+=("logger exit status $LOGGER_RC")
[ -z "$DISTURBED" ] || problems+=("another process (pid $DISTURBED) held a fixed port during the run")
[ ${#problems[@]} -eq 0 ] || OK=0

SUMMARY="$WORK/summary.txt"
{
  echo "Soak run of dadudazav: $DURATION s at $RATE/s, sizes $SIZE, new file every $ROTATE s, reread every $REREAD s"
  echo "  sent          $SENT datagrams ($SENT_BYTES bytes), sequences $FIRST_SEQ..$LAST_SEQ, sender errors ${SENT_ERRORS:-?}"
  echo "  sender        $SENDER_LINE"
  echo "  logged        $RECEIVED datagrams ($(thb_bytes) bytes in the files)"
  echo "  missing       $MISSING"
  echo "  duplicated    $DUPLICATED"
  echo "  reordered     $DISORDER"
  echo "  damaged       $DAMAGED   (outside the range: $UNEXPECTED)"
  echo "  files         ${#FILES[@]}: $N_SOAK rotation (soak_*), $N_DEFAULT built-in defaults after a reread," \
       "$N_DATABASE database settings (THBinary*), $N_OTHER other; ordered by first sequence," \
       "rotation counters $([ "$COUNTER_ERRORS" -eq 0 ] && echo rising || echo "OUT OF ORDER ($COUNTER_ERRORS)")"
  echo "  commands      $ROTATIONS start sentences (178), $REREADS rereads (6), then stop (179) and terminate (24)"
  echo "  status        $(grep -c ',182,ON' "$WORK/status.log" || true) ON and $(grep -c ',182,OFF' "$WORK/status.log" || true) OFF sentences received"
  echo "  VmRSS (KiB)   first $RSS_FIRST, last $RSS_LAST, min $RSS_MIN, max $RSS_MAX; VmHWM $HWM; $RSS_N samples every $SAMPLE s"
  echo "                max of first third $RSS_MAX1, of last third $RSS_MAX3 (margin $RSS_MARGIN_KIB KiB):" \
       "$([ "$RSS_FLAT" = 1 ] && echo flat || echo GROWING); slope over the last two thirds $SLOPE KiB/min"
  echo "  threads/fds   threads $THR_FIRST -> $THR_LAST; descriptors max $FD_MAX1 (first third) -> $FD_MAX3 (last third)" \
       "$([ "$FD_FLAT" = 1 ] && echo flat || echo GROWING)"
  [ "$CRASHES" = 0 ] || echo "  crashes       $KILLS SIGKILLs, each followed by a restart; files of earlier runs changed: $CHANGED_FILES"
  echo "  exit status   $LOGGER_RC"
  if [ $OK = 1 ]; then
    echo "RESULT: OK"
  else
    joined=$(IFS=';'; echo "${problems[*]}")
    echo "RESULT: FAILED: ${joined//;/; }"
    if [ -f "$WORK/verify.txt" ]; then grep -v '^files=\|^OK$\|^FAILED$' "$WORK/verify.txt" | head -8; fi
  fi
  echo "Samples: $RSS_CSV; files in order: $WORK/files-in-order.txt; logger output: $WORK/logger.out"
} | tee "$SUMMARY"

# The datagram files are large; keep them only on request or after a failure.
if [ $KEEP = 0 ] && [ $OK = 1 ]; then
  find "$VSX" -type f -name '*.thb' -delete
fi
[ $OK = 1 ]
