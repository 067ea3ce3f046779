# shellcheck shell=bash
# Shell library: a short digest of the tests that failed in a ctest tree.
# Source it; nothing runs on load.
#
# CI shows only the end of a run's output, and the full output of a failed
# test scrolls away under hundreds of passing ones. The test scripts print
# this digest again just before their closing summary.

# dadu_failed_tests_digest TREE [LABEL]: for each test in TREE's last failed
# list, prints its name, its time and gtest's failure lines (at most 12 lines
# a test, at most 4 tests). Prints nothing when the last run had no failure.
dadu_failed_tests_digest() {
  local tree="$1" label="${2:-$1}"
  local failed="$tree/Testing/Temporary/LastTestsFailed.log"
  local log="$tree/Testing/Temporary/LastTest.log"
  [ -s "$failed" ] || return 0
  echo "==== failed tests in $label ($(wc -l < "$failed")) ===="
  local shown=0 line name
  while IFS= read -r line; do
    name="${line#*:}"
    shown=$((shown + 1))
    if [ "$shown" -gt 4 ]; then
      echo "-- $name"
      continue
    fi
    echo "-- $name"
    [ -f "$log" ] || continue
    # The test's block runs from its "N/M Test: name" line to its end time;
    # keep the failure lines, the lines right after them, and the verdict.
    awk -v name="$name" '
      $0 ~ /^[0-9]+\/[0-9]+ Test: / { inside = (substr($0, index($0, ": ") + 2) == name); output = 0; after = 0; next }
      !inside { next }
      /^Output:$/ { output = 1; next }
      !output { next }
      /^Test time|^Test (Failed|Passed)|\*\*\*/ { print "   " $0; after = 0; next }
      /FAIL|Failure|[Ee]rror|Timeout|Exception|Child aborted|Subprocess/ {
        print "   " $0; after = 5; next }
      /^<end of output>|^-----/ { after = 0; next }
      after > 0 { print "   " $0; after-- }
    ' "$log" | awk '!seen[$0]++' | head -n 12
  done < "$failed"
}
