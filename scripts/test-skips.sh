#!/usr/bin/env bash
# test-skips.sh BUILD_DIR: after a test run (make test), one line for each test
# that was skipped, with the reason it printed:
#   skipped: NAME: REASON
# It reads the run's JUnit file, BUILD_DIR/Testing/Temporary/LastTests.xml
# (written by the test presets), where a skip is told apart from a pass. The
# reason is the skip message of a GoogleTest test, else the test's
# "skipped: REASON" line (what scripts/lib.sh's skip prints), else its only
# line of output. Prints nothing when nothing was skipped; always exits 0
# but for a usage error.
set -euo pipefail
if [[ $# -ne 1 ]]; then
  echo "usage: $0 BUILD_DIR   (for example: $0 build/default)" >&2
  exit 2
fi
junit=$1/Testing/Temporary/LastTests.xml
if [[ ! -f "$junit" ]]; then
  echo "skipped tests: no record of a test run ($junit is missing)"
  exit 0
fi

awk '
  function unescape(s) {
    gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s); gsub(/&apos;/, "\047", s)
    gsub(/&amp;/, "\\&", s)
    return s
  }
  function finish(   reason) {
    if (!skipped) return
    reason = gtest != "" ? gtest : (marked != "" ? marked : (lines == 1 ? only : "(the test printed no reason)"))
    printf "skipped: %s: %s\n", name, reason
  }
  /^[ \t]*<testcase / {
    name = $0
    sub(/.*<testcase name="/, "", name); sub(/".*/, "", name)
    name = unescape(name)
    sub(/  # GetParam\(\) = .*/, "", name)
    skipped = index($0, "status=\"notrun\"") > 0
    gtest = marked = only = ""; lines = 0; out = 0; after_skipped = 0
    next
  }
  /^[ \t]*<\/testcase>/ { finish(); skipped = 0; next }
  {
    line = $0
    if (!out) {
      if (line !~ /<system-out>/) next
      sub(/.*<system-out>/, "", line)
      out = 1
    }
    if (line ~ /<\/system-out>/) { sub(/<\/system-out>.*/, "", line); out = 0 }
    line = unescape(line)
    if (line ~ /^[ \t]*$/) next
    if (after_skipped && gtest == "" && line !~ /^\[  SKIPPED \]/) gtest = line
    after_skipped = 0
    if (line ~ /: Skipped$/) { after_skipped = 1; next }
    if (marked == "" && line ~ /^skipped:/) { marked = line; sub(/^skipped: */, "", marked) }
    lines++; only = line
  }
' "$junit"
