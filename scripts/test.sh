#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test:
#   1. scripts/install-deps.sh
#   2. the normal build in ${BUILD_DIR:-build} and all its tests
#   3. scripts/test-sanitizers.sh: the same tests under AddressSanitizer with
#      UndefinedBehaviorSanitizer (build-asan) and under ThreadSanitizer
#      (build-tsan)
#   4. scripts/fuzz.sh --ci, when that script is present
#
#   test.sh [--quick]     --quick: steps 1 and 2 only
#
# Every step runs even when an earlier test step failed; the exit status is
# non-zero when any step failed. The output ends with a digest of the tests
# that failed, if any, and a table of the steps' wall times.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

quick=0
for arg in "$@"; do
  case "$arg" in
    --quick) quick=1 ;;
    *) echo "usage: $(basename "$0") [--quick]" >&2; exit 2 ;;
  esac
done

declare -a summary=()
status=0
start_all=$(date +%s)

# step NAME COMMAND...: runs the command, records its wall time and verdict.
step() {
  local name="$1" t0 verdict="passed"
  shift
  t0=$(date +%s)
  echo "==== $name ===="
  if ! "$@"; then
    verdict="FAILED"
    status=1
  fi
  summary+=("$(printf '%-12s %5ds  %s' "$name" "$(( $(date +%s) - t0 ))" "$verdict")")
}

# The trees whose ctest runs this script starts; a failed-test list left
# over from an earlier run is removed before the step, so any list found at
# the end is this run's.
test_trees=()
forget_failures() {
  local tree
  for tree in "$@"; do
    test_trees+=("$tree")
    rm -f "$tree/Testing/Temporary/LastTestsFailed.log"
  done
}

print_summary() {
  local tree
  for tree in ${test_trees[@]+"${test_trees[@]}"}; do
    dadu_failed_tests_digest "$tree" "$(basename "$tree")"
  done
  echo "==== test.sh summary ===="
  printf '%s\n' "${summary[@]}"
  printf '%-12s %5ds\n' "total" "$(( $(date +%s) - start_all ))"
}
# shellcheck source=lib/ctest-failures.sh
. "$ROOT/scripts/lib/ctest-failures.sh"
trap print_summary EXIT

BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
export BUILD_DIR

step deps "$ROOT/scripts/install-deps.sh"
[ "$status" -eq 0 ] || exit 1
step build "$ROOT/scripts/build.sh"
[ "$status" -eq 0 ] || exit 1
forget_failures "$BUILD_DIR"
step tests bash -c 'cd "$BUILD_DIR" && ctest --output-on-failure -j"$(nproc)" --timeout 900'

if [ "$quick" -eq 0 ]; then
  forget_failures "${ASAN_BUILD_DIR:-$ROOT/build-asan}" "${TSAN_BUILD_DIR:-$ROOT/build-tsan}"
  step sanitizers "$ROOT/scripts/test-sanitizers.sh"
  if [ -f "$ROOT/scripts/fuzz.sh" ]; then
    step fuzz bash "$ROOT/scripts/fuzz.sh" --ci
  fi
fi

exit "$status"
