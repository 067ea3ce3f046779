#!/usr/bin/env bash
# Builds the whole tree under the sanitizers and runs every test in it:
#   asan  AddressSanitizer + UndefinedBehaviorSanitizer, tree build-asan
#   tsan  ThreadSanitizer, tree build-tsan
#
#   test-sanitizers.sh [asan] [tsan] [-- CTEST_ARGS...]
#
# Without a kind both run, asan first. Arguments after -- go to ctest, e.g.
#   test-sanitizers.sh tsan -- -R LoggerEndToEnd
#
# Environment: ASAN_BUILD_DIR, TSAN_BUILD_DIR (the trees), JOBS (parallel
# build and test jobs, default 2).
#
# The end-to-end suites start the logger from the same tree, so it runs
# sanitized too. Every sanitized process writes its ASan, LSan and TSan
# reports to files under <tree>/sanitizer-reports (log_path), which keeps them
# even when the process is a child whose output a test throws away; any report
# file fails the run and is printed at the end. A report also ends the process
# with a non-zero status (ASan 23, TSan 66, UBSan 1), which the tests see. The suppression files in tests/sanitizers/ are
# the only exceptions, each one a commented entry for a library's internals.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=lib/ctest-failures.sh
. "$ROOT/scripts/lib/ctest-failures.sh"
SUPP="$ROOT/tests/sanitizers"
JOBS="${JOBS:-2}"

usage() {
  echo "usage: $(basename "$0") [asan] [tsan] [-- CTEST_ARGS...]" >&2
  exit 2
}

kinds=()
while [ $# -gt 0 ]; do
  case "$1" in
    asan|tsan) kinds+=("$1"); shift ;;
    --) shift; break ;;
    *) usage ;;
  esac
done
ctest_args=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(asan tsan)

# Seconds since the epoch, for the timing lines.
now() { date +%s; }

declare -a summary=()
status=0

# Prints every report file under $1 and returns 1 when there is any.
check_reports() {
  local reports="$1" found=0 file
  for file in "$reports"/*; do
    [ -f "$file" ] || continue
    if [ "$found" -eq 0 ]; then
      echo "==== sanitizer reports in $reports ===="
    fi
    found=1
    echo "---- $(basename "$file") ----"
    head -n 80 "$file"
  done
  [ "$found" -eq 0 ]
}

run_tree() {
  local kind="$1" dir option
  case "$kind" in
    asan) dir="${ASAN_BUILD_DIR:-$ROOT/build-asan}"; option=(-DDADU_ASAN=ON -DDADU_TSAN=OFF) ;;
    tsan) dir="${TSAN_BUILD_DIR:-$ROOT/build-tsan}"; option=(-DDADU_ASAN=OFF -DDADU_TSAN=ON) ;;
  esac
  local reports="$dir/sanitizer-reports"
  local t0 t1 t2 result=0

  echo "==== $kind: building $dir ===="
  t0=$(now)
  # Debug: no optimisation, so reports point at the exact line.
  cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=Debug "${option[@]}" >/dev/null
  if ! cmake --build "$dir" -j"$JOBS"; then
    summary+=("$kind: build FAILED after $(( $(now) - t0 ))s")
    status=1
    return
  fi
  t1=$(now)

  rm -rf "$reports"
  mkdir -p "$reports"
  echo "==== $kind: testing $dir ===="
  (
    # Options common to every sanitizer: reports to files named after the
    # program and its process id; stop at the first report.
    if [ "$kind" = asan ]; then
      export ASAN_OPTIONS="log_path=$reports/asan:log_exe_name=1:halt_on_error=1:exitcode=23:detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1"
      export LSAN_OPTIONS="suppressions=$SUPP/lsan.supp:print_suppressions=0"
      # GCC's UBSan runtime ignores log_path beside ASan: its reports go to
      # the process's stderr, and the non-zero exit fails the test.
      export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$SUPP/ubsan.supp"
    else
      export TSAN_OPTIONS="log_path=$reports/tsan:log_exe_name=1:halt_on_error=1:exitcode=66:second_deadlock_stack=1:suppressions=$SUPP/tsan.supp:print_suppressions=0"
    fi
    cd "$dir"
    rm -f Testing/Temporary/LastTestsFailed.log
    ctest --output-on-failure -j"$JOBS" --timeout 900 ${ctest_args[@]+"${ctest_args[@]}"}
  ) || { result=1; dadu_failed_tests_digest "$dir" "$kind"; }
  t2=$(now)

  check_reports "$reports" || result=1
  local verdict="passed"
  [ "$result" -eq 0 ] || { verdict="FAILED"; status=1; }
  summary+=("$kind: build $(( t1 - t0 ))s, tests $(( t2 - t1 ))s, $verdict")
}

for kind in "${kinds[@]}"; do
  run_tree "$kind"
done

echo "==== sanitizers ===="
printf '%s\n' "${summary[@]}"
exit "$status"
