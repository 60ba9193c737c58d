#!/usr/bin/env bash
# lib_test.sh: the shell library's clean-up, skip and comparison helpers, each
# run in a script of its own.
set -euo pipefail
# shellcheck source=scripts/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
lib=$MORVIK_SOURCE_DIR/scripts/lib.sh
work=
temp_dir work lib-test
failed=0

# check WHAT EXPECTED_STATUS EXPECTED_OUTPUT SCRIPT: runs SCRIPT (after
# sourcing the library) and compares its status and output.
check() {
  local status=0 out
  out=$(bash -c ". '$lib'; $4" 2>&1) || status=$?
  if [[ $status -ne $2 ]]; then
    echo "FAIL: $1: status $status, expected $2"
    failed=1
  fi
  expect_text "$3" "$out" "$1" || failed=1
}

check "clean-up runs last in, first out" 0 $'body\nsecond\nfirst' \
  'at_exit echo first; at_exit echo second; echo body'
check "clean-up keeps the status" 3 $'gone' 'at_exit echo gone; exit 3'
check "a quoted argument stays one" 0 "a 'b' c" "at_exit printf '%s\n' \"a 'b' c\""
check "a missing command is a skip" 77 "skipped: no-such-command-here is not installed (package x)" \
  'need_command no-such-command-here x; echo not reached'
check "skip names its reason" 77 "skipped: no tool here" 'skip no tool here'
check "a check that cannot run makes the script a skip" 77 \
  $'not run: no emulator\nchecked\nnot run: no checker\nskipped: no emulator; no checker' \
  'not_run no emulator; echo checked; not_run no checker; end_checks; echo not reached'
check "end_checks without one is a pass" 0 "checked" 'echo checked; end_checks; echo not reached'
check "signals alone end the script with their status" 143 "" 'exit_on_signals; kill -TERM $$; sleep 5'
# shellcheck disable=SC2016  # expanded by the script that check runs
check "stop_job ends the job its variable names" 0 "ended" \
  'sleep 30 & job=$!; stop_job job; kill -0 "$job" 2>/dev/null || echo ended'
check "stop_job without a job" 0 "" 'job=; stop_job job'
check "fail" 1 "FAIL: broken" 'fail broken; echo not reached'
check "expect_text" 1 $'FAIL: greeting differs from what was expected\n--- expected\n+++ actual\n@@ -1 +1 @@\n-hello\n+hallo' \
  'expect_text hello hallo greeting || exit 1'
printf 'same\n' >"$work/a"
printf 'same\n' >"$work/b"
check "expect_same on equal files" 0 "" "expect_same '$work/a' '$work/b'"
check "built_program names what is missing" 1 "nothing is not built under $work (build the target nothing)" \
  "built_program '$work' nothing"

# The clean-up runs on TERM, with status 143, and a second TERM sent while it
# runs does not cut it short.
marker=$work/cleaned
bash -c ". '$lib'
  temp_dir t sig
  echo \"\$t\" >'$work/made'
  slow_cleanup() { echo started >'$work/started'; sleep 1; echo done >'$marker'; }
  at_exit slow_cleanup
  : >'$work/ready'
  for ((i = 0; i < 100; i++)); do sleep 0.1; done" &
pid=$!
for ((i = 0; i < 100; i++)); do [[ -e "$work/ready" ]] && break; sleep 0.05; done
kill -TERM "$pid"
for ((i = 0; i < 100; i++)); do [[ -e "$work/started" ]] && break; sleep 0.05; done
kill -TERM "$pid" 2>/dev/null || true
status=0
wait "$pid" || status=$?
[[ $status -eq 143 ]] || { echo "FAIL: a script stopped by TERM ended with $status, expected 143"; failed=1; }
[[ -e "$marker" ]] || { echo "FAIL: a second TERM cut the clean-up short"; failed=1; }
made=$(cat "$work/made")
[[ ! -e "$made" ]] || { echo "FAIL: temp_dir left $made behind"; failed=1; }

# A TERM that comes while temp_dir's mktemp runs (one first on PATH that,
# its folder made, waits for the file "go") ends the script with 143, and
# the folder it made is removed all the same.
slow=$work/slow
mkdir "$slow" "$slow/bin" "$slow/tmp"
# shellcheck disable=SC2016  # expanded by that mktemp
printf '#!/bin/sh\n%q "$@" || exit 1\n: >%q\ni=0\nwhile [ ! -e %q ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done\n' \
  "$(command -v mktemp)" "$slow/ready" "$slow/go" >"$slow/bin/mktemp"
chmod +x "$slow/bin/mktemp"
PATH="$slow/bin:$PATH" TMPDIR="$slow/tmp" bash -c ". '$lib'; temp_dir t slow; echo not reached" &
pid=$!
for ((i = 0; i < 300; i++)); do [[ -e "$slow/ready" ]] && break; sleep 0.05; done
kill -TERM "$pid"
: >"$slow/go"
status=0
wait "$pid" || status=$?
[[ $status -eq 143 ]] || { echo "FAIL: a TERM while temp_dir made its folder: status $status, expected 143"; failed=1; }
left=$(find "$slow/tmp" -mindepth 1)
[[ -z "$left" ]] || { echo "FAIL: a TERM while temp_dir made its folder left $left behind"; failed=1; }

[[ $failed -eq 0 ]] && echo "lib.sh: every case passed"
exit "$failed"
