#!/bin/bash
# Says which tests of the last ctest run (in the build folder given, or the current one) were
# skipped and why, so that a run as root or without some facility shows what it did not
# check: GoogleTest's GTEST_SKIP with its message, and "skipped: ..." lines of the shell tests.
# usage: skipped_tests.sh [BUILD_DIR]
log=${1:-.}/Testing/Temporary/LastTest.log
[ -f "$log" ] || exit 0
awk '
  /^[0-9]+\/[0-9]+ Test: / { test = $3 }
  reason_next { print "  " test ": " $0; reason_next = 0; count++; next }
  /: Skipped$/ { reason_next = 1 }
  /^skipped: / { sub(/^skipped: /, ""); print "  " test ": " $0; count++ }
  END {
    if (count) print "skipped: " count " test(s) or part(s) of tests, listed above"
    else print "skipped: none"
  }
' "$log"
