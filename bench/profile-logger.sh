#!/usr/bin/env bash
# Profiles dadudazav under a steady datagram load with perf (cpu-clock
# samples of every thread) and sums the samples by step of a datagram's road:
# receive, the handler's copy, allocation, queue hand-off, dispatch,
# write. Never part of the test suite; binds the fixed ports 3021/5093 and
# so runs under the machine-wide fixed-ports lock (after building).
#
#   profile-logger.sh [SIZE] [RATE] [SECONDS]     (default 1400 50000 4)
# Environment: BUILD_DIR (default build-bench), OUT_DIR (bench/results).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="$(realpath -m "${BUILD_DIR:-$ROOT/build-bench}")"
OUT_DIR="$(realpath -m "${OUT_DIR:-$ROOT/bench/results}")"
SIZE="${1:-1400}"
RATE="${2:-50000}"
SECONDS_LOAD="${3:-4}"
log() { echo "profile: $*" >&2; }
die() { log "$*"; exit 1; }
# shellcheck source=../scripts/lib/logger-run.sh
source "$ROOT/scripts/lib/logger-run.sh"
command -v perf >/dev/null || { echo "profile: perf is missing (Debian package linux-perf)" >&2; exit 1; }

dadu_build_release "$BUILD_DIR" dadudazav thb-sensor-sim thb-controller thb-run-stats
LOGGER="$BUILD_DIR/app/dadudazav"
SIM="$BUILD_DIR/tools/sensorsim/thb-sensor-sim"
CONTROL="$BUILD_DIR/tools/controller/thb-controller"
RUN_STATS="$BUILD_DIR/tools/runstats/thb-run-stats"

dadu_hold_fixed_ports_lock "${BASH_SOURCE[0]}" "$@"
dadu_wait_fixed_ports_free 120 || die "the fixed ports stay taken (pids: $(dadu_fixed_port_pids | tr '\n' ' '))"

WORK="$(mktemp -d "${TMPDIR:-/tmp}/dadu-profile.XXXXXX")"
PERF_PID=""
cleanup() {
  if [ -n "$PERF_PID" ]; then kill -INT "$PERF_PID" 2>/dev/null || true; fi
  dadu_stop "$DADU_LOGGER_PID" || true
  rm -rf "$WORK"
}
trap cleanup EXIT

"$ROOT/scripts/setup-system.sh" "$WORK/system" >/dev/null
dadu_start_logger "$LOGGER" "$WORK/system" "$WORK/logger.out"
LOGGER_PID=$DADU_LOGGER_PID
"$CONTROL" start --dir 'C:\vsxdata\common\thbinary' --interval 600 >/dev/null
"$SIM" --size "$SIZE" --count 1 --quiet >/dev/null   # the first file is open before sampling
sleep 1

mkdir -p "$OUT_DIR"
DATA="$WORK/perf.data"
perf record -e cpu-clock -F 4999 -g -p "$LOGGER_PID" -o "$DATA" >/dev/null 2>&1 &
PERF_PID=$!
sleep 1
SENT_LINE=$("$SIM" --size "$SIZE" --rate "$RATE" --duration "$SECONDS_LOAD" --start-seq 1 --quiet)
echo "$SENT_LINE"
SENT=$(dadu_field sent "$("$RUN_STATS" sender - <<<"$SENT_LINE" || true)")
sleep 1
kill -INT "$PERF_PID"
wait "$PERF_PID" 2>/dev/null || true
PERF_PID=""

REPORT="$OUT_DIR/profile-$SIZE-$RATE.txt"
perf report -i "$DATA" --no-children -n -g none --sort dso,symbol --stdio 2>/dev/null |
  grep -E '^ +[0-9.]+%' | cut -c1-160 >"$WORK/flat.txt" || true
{
  echo "dadudazav, $SIZE-byte datagrams at $RATE/s for $SECONDS_LOAD s; cpu-clock samples by thread and symbol"
  echo
  echo "Steps of the datagram's road: share of the process's samples, and CPU time per"
  echo "datagram (samples at 4999 Hz, $SENT datagrams sent):"
  awk -v sent="$SENT" '
    {
      pct = $1; sub(/%/, "", pct); samples = $2; line = $0
      step = "other"
      if (line ~ /memcpy|memmove/) step = "copy (handler argument, payload)"
      else if (line ~ /malloc|free|_int_|operator new|operator delete|cfree|tcache|arena/) step = "allocation"
      else if (line ~ /futex|pthread_mutex|pthread_cond|sem_|lll_lock|__lll|ACE_Thread_Semaphore|ACE_Semaphore|try_to_wake|schedule|enqueue_task|dequeue_task|finish_task_switch/) step = "queue hand-off (locks, wake-ups)"
      else if (line ~ /udp|recvmsg|recvfrom|skb|sock_|__sys_recv|ip_rcv|epoll|io_uring|reactor|descriptor_read|socket_ops|_copy_to_iter|softirq|net_rx|process_backlog|CUdpReceiver|recvfrom_op|recvmmsg/) step = "receive"
      else if (line ~ /write|ext4|vfs_|fsync|fdatasync|jbd2|filemap|pagecache|generic_perform|copy_page_from_iter|folio/) step = "write"
      else if (line ~ /CApplFsm|Dispatch|Transition|CTHBControl|Job|CFsm|CInputQueue|CVSXSignal/) step = "dispatch and jobs"
      sum[step] += pct
      count[step] += samples
    }
    END {
      for (s in sum)
        printf "  %6.2f%%  %7.2f µs  %s\n", sum[s], count[s] / 4999 * 1e6 / (sent > 0 ? sent : 1), s
    }' "$WORK/flat.txt" | sort -rn
  echo
  echo "Samples per thread:"
  perf report -i "$DATA" --no-children -g none --sort tid --stdio 2>/dev/null |
    grep -E '^ +[0-9.]+%' | head -8 || true
  echo
  echo "Top symbols (object, symbol):"
  head -40 "$WORK/flat.txt" || true
} >"$REPORT"
cat "$REPORT"
echo "Report: $REPORT"
