#!/usr/bin/env bash
# Builds the libFuzzer harnesses in their own tree and runs each one on a
# working copy of its corpus in fuzz/corpus/.
#   scripts/fuzz.sh --ci        every harness for a few seconds; quiet build,
#                               one summary line per harness; non-zero exit
#                               when any harness finds a crash (CI)
#   scripts/fuzz.sh [SECONDS]   every harness for SECONDS (default 300); new
#                               inputs are kept in the working corpus
#   scripts/fuzz.sh [SECONDS] NAME...   only the named harnesses
# Environment: FUZZ_BUILD_DIR (default build-fuzz), FUZZ_WORK_DIR (default: a
# fresh temporary folder, removed afterwards in --ci mode), FUZZ_JOBS (build
# jobs, default 2), FUZZ_CI_SECONDS (seconds per harness in --ci, default 7).
# A finding (crash-*, leak-*, timeout-*, oom-*) and the run's log are copied
# to <build>/fuzz-findings/<harness>/; reproduce it with
#   <build>/fuzz/fuzz_<harness> <file>
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"
JOBS="${FUZZ_JOBS:-2}"

CI=0
SECONDS_EACH=300
NAMES=()
for arg in "$@"; do
  case "$arg" in
    --ci) CI=1 ;;
    -h|--help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
    ''|*[!0-9]*) NAMES+=("$arg") ;;
    *) SECONDS_EACH="$arg" ;;
  esac
done
if [ "$CI" = 1 ]; then
  SECONDS_EACH="${FUZZ_CI_SECONDS:-7}"
fi

say() { echo "fuzz: $*"; }

# clang and its sanitizer and fuzzer runtimes.
ensure_clang() {
  if command -v clang >/dev/null && command -v clang++ >/dev/null &&
     dpkg -s libclang-rt-14-dev >/dev/null 2>&1; then
    return 0
  fi
  say "installing clang and libclang-rt-14-dev"
  local sudo=""
  [ "$(id -u)" = 0 ] || sudo="sudo"
  $sudo apt-get update -qq >/dev/null &&
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq clang libclang-rt-14-dev >/dev/null
}

if ! ensure_clang; then
  say "clang could not be installed"
  exit 2
fi

LOG_DIR="$(mktemp -d "${TMPDIR:-/tmp}/dadu-fuzz-log.XXXXXX")"
trap 'rm -rf "$LOG_DIR"' EXIT

# A tree configured with another compiler cannot switch in place.
if [ -f "$BUILD_DIR/CMakeCache.txt" ] &&
   ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' "$BUILD_DIR/CMakeCache.txt"; then
  say "$BUILD_DIR was configured with another compiler: configuring it afresh"
  rm -rf "$BUILD_DIR/CMakeCache.txt" "$BUILD_DIR/CMakeFiles"
fi

build_started=$(date +%s)
if ! CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD_DIR" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g" \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
      -DDADU_FUZZ=ON -DDADU_BUILD_TESTS=OFF -DDADU_ASAN=OFF -DDADU_TSAN=OFF \
      >"$LOG_DIR/configure.log" 2>&1; then
  tail -n 40 "$LOG_DIR/configure.log"
  say "configure failed"
  exit 2
fi
if ! cmake --build "$BUILD_DIR" -j"$JOBS" --target fuzz_all >"$LOG_DIR/build.log" 2>&1; then
  grep -E "error|Error" "$LOG_DIR/build.log" | head -n 40
  say "build failed"
  exit 2
fi
say "built in $(( $(date +%s) - build_started )) s"

if [ ${#NAMES[@]} -eq 0 ]; then
  for source in "$ROOT"/fuzz/*.cpp; do
    NAMES+=("$(basename "$source" .cpp)")
  done
fi

if [ -n "${FUZZ_WORK_DIR:-}" ]; then
  WORK_DIR="$FUZZ_WORK_DIR"
  mkdir -p "$WORK_DIR"
  KEEP_WORK=1
elif [ "$CI" = 1 ]; then
  WORK_DIR="$LOG_DIR/work"
  KEEP_WORK=0
else
  WORK_DIR="$(mktemp -d "${TMPDIR:-/tmp}/dadu-fuzz-work.XXXXXX")"
  KEEP_WORK=1
fi

failures=0
for name in "${NAMES[@]}"; do
  binary="$BUILD_DIR/fuzz/fuzz_$name"
  if [ ! -x "$binary" ]; then
    printf 'fuzz: %-18s MISSING (no fuzz/%s.cpp harness built)\n' "$name" "$name"
    failures=$((failures + 1))
    continue
  fi
  corpus="$WORK_DIR/$name/corpus"
  artifacts="$WORK_DIR/$name/"
  mkdir -p "$corpus"
  if [ -d "$ROOT/fuzz/corpus/$name" ]; then
    cp -r "$ROOT/fuzz/corpus/$name/." "$corpus/"
  fi
  dict=()
  if [ -f "$ROOT/fuzz/dict/$name.dict" ]; then
    dict=(-dict="$ROOT/fuzz/dict/$name.dict")
  fi
  log="$LOG_DIR/$name.log"
  # Hangs (timeout) and leaks count as findings as well; the run is bounded by time.
  ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}" \
  UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
    "$binary" "$corpus" "${dict[@]}" \
      -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$artifacts" -print_final_stats=1 >"$log" 2>&1
  status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  coverage=$(grep -oE 'cov: [0-9]+' "$log" | tail -n 1 | cut -d' ' -f2)
  if [ "$status" -eq 0 ]; then
    printf 'fuzz: %-18s ok     %8s runs  cov %-5s %ss\n' "$name" "${runs:-?}" "${coverage:-?}" "$SECONDS_EACH"
  else
    failures=$((failures + 1))
    # Findings outlive the working corpus: they go to the build tree.
    findings="$BUILD_DIR/fuzz-findings/$name"
    mkdir -p "$findings"
    cp "$log" "$findings/last-run.log"
    found=""
    for artifact in "$artifacts"crash-* "$artifacts"leak-* "$artifacts"timeout-* "$artifacts"oom-*; do
      [ -f "$artifact" ] || continue
      cp "$artifact" "$findings/"
      found="$findings/$(basename "$artifact")"
    done
    printf 'fuzz: %-18s FAILED exit %s  %s\n' "$name" "$status" "${found:+input $found}"
    grep -E 'ERROR:|SUMMARY:|FUZZ_CHECK|runtime error' "$log" | head -n 8 | sed 's/^/    /'
    if [ -n "$found" ]; then
      echo "    input (hex, first 256 bytes): $(head -c 256 "$found" | od -An -tx1 | tr -d ' \n')"
    fi
    echo "    log: $findings/last-run.log"
  fi
done

if [ "$KEEP_WORK" = 1 ]; then
  say "working corpora and findings in $WORK_DIR"
fi
if [ "$failures" -ne 0 ]; then
  say "$failures harness(es) failed"
  exit 1
fi
say "all ${#NAMES[@]} harnesses passed"
