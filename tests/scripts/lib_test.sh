#!/usr/bin/env bash
# lib_test.sh: the shell library's clean-up, skip and comparison helpers and
# its test layer, each case run in a script of its own.
# shellcheck disable=SC2016,SC2317  # the cases' scripts expand their own text; the case functions run through test_expect_success
set -euo pipefail
# shellcheck source=scripts/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
lib=$MORVIK_SOURCE_DIR/scripts/lib.sh
work=
temp_dir work lib-test
# The cases of the library's helpers, four fields each: the case's name, the
# status and output expected, and the script run after sourcing the library.
helper_cases=(
  "clean-up runs last in, first out" 0 $'body\nsecond\nfirst'
  'at_exit echo first; at_exit echo second; echo body'
  "clean-up keeps the status" 3 $'gone' 'at_exit echo gone; exit 3'
  "a quoted argument stays one" 0 "a 'b' c" "at_exit printf '%s\n' \"a 'b' c\""
  "a missing command is a skip" 77 "skipped: no-such-command-here is not installed (package x)"
  'need_command no-such-command-here x; echo not reached'
  "skip names its reason" 77 "skipped: no tool here" 'skip no tool here'
  "a check that cannot run makes the script a skip" 77
  $'not run: no emulator\nchecked\nnot run: no checker\nskipped: no emulator; no checker'
  'not_run no emulator; echo checked; not_run no checker; end_checks; echo not reached'
  "end_checks without one is a pass" 0 "checked" 'echo checked; end_checks; echo not reached'
  "signals alone end the script with their status" 143 "" 'exit_on_signals; kill -TERM $$; sleep 5'
  "stop_job ends the job its variable names" 0 "ended"
  'sleep 30 & job=$!; stop_job job; kill -0 "$job" 2>/dev/null || echo ended'
  "stop_job without a job" 0 "" 'job=; stop_job job'
  "fail" 1 "FAIL: broken" 'fail broken; echo not reached'
  "expect_text" 1 $'FAIL: greeting differs from what was expected\n--- expected\n+++ actual\n@@ -1 +1 @@\n-hello\n+hallo'
  'expect_text hello hallo greeting || exit 1'
  "expect_same on equal files" 0 "" "printf 'same\\n' >'$work/a'; cp '$work/a' '$work/b'; expect_same '$work/a' '$work/b'"
  "built_program names what is missing" 1 "nothing is not built under $work (build the target nothing)"
  "built_program '$work' nothing"
)

# The cases of the test layer itself, in the same four fields: a script of
# cases and what it prints.
layer_script=$'set -euo pipefail\ntest_prereq NONE "nothing here" false\ntest_prereq SOME "never" true\n'
helper_cases+=(
  "a case that passes is one line" 0 $'ok 1 - adds\nbash: 1 passed, 0 failed, 0 skipped'
  "$layer_script"'test_expect_success adds "[[ \$((1 + 1)) -eq 2 ]]"; test_done'
  "a failed case shows its output, stops at its failed command, and fails the script" 1
  $'before\nnot ok 1 - breaks (status 1)\nok 2 - goes on\nbash: 1 passed, 1 failed, 0 skipped'
  "$layer_script"'test_expect_success breaks "echo before; false; echo after"; test_expect_success "goes on" true; test_done'
  "a missing prerequisite skips its case and the script with its reason" 77
  $'skip 1 - needs none: nothing here\nok 2 - needs some\nbash: 1 passed, 0 failed, 1 skipped\nskipped: needs none: nothing here'
  "$layer_script"'test_expect_success NONE "needs none" "echo never"; test_expect_success SOME "needs some" true; test_done'
  "a case that calls skip is skipped with its reason" 77
  $'skip 1 - tools: no tool here\nbash: 0 passed, 0 failed, 1 skipped\nskipped: tools: no tool here'
  "$layer_script"'test_expect_success tools "skip no tool here"; test_done'
  "the clean-up of a case runs after it, whatever its end, last in first out" 1
  $'FAIL: broken\nsecond\nfirst\nnot ok 1 - cleans (status 1)\nok 2 - after\nbash: 1 passed, 1 failed, 0 skipped'
  "$layer_script"'test_expect_success cleans "test_when_finished echo first; test_when_finished echo second; fail broken"
    test_expect_success after "[[ -z \${MORVIK_CASE_CLEANUPS[*]} ]]"; test_done'
  "a case sees the script's variables, whatever their names" 0
  $'ok 1 - sees\nbash: 1 passed, 0 failed, 0 skipped'
  "$layer_script"'out=o status=s name=n needed=d i=1 p=q; seen() { [[ "$out$status$name$needed$i$p" == osnd1q ]]; }
    test_expect_success sees "test_when_finished seen; seen"; test_done'
  "at_exit and temp_dir in a case act at its end, the script's at the script's" 0
  $'ok 1 - makes\nok 2 - gone\nbash: 2 passed, 0 failed, 0 skipped\nscript done'
  "$layer_script"'at_exit echo script done; f=$(mktemp); at_exit rm -f "$f"
    makes() { local d=; temp_dir d lib-case; echo "$d" >"$f"; at_exit touch "$f.case"; [[ -d $d ]]; }
    gone() { [[ ! -e $(cat "$f") && -e $f.case ]] && rm "$f.case"; }
    test_expect_success makes makes; test_expect_success gone gone; test_done'
  "a clean-up that fails fails its case" 1
  $'not ok 1 - cleans (status 1)\nbash: 0 passed, 1 failed, 0 skipped'
  "$layer_script"'test_expect_success cleans "test_when_finished false; true"; test_done'
)

# run_case I: runs the script of the case at index I of helper_cases and
# compares its status and output with the case's.
run_case() {
  local status=0 out
  out=$(bash -c ". '$lib'; ${helper_cases[$1 + 3]}" 2>&1) || status=$?
  [[ $status -eq ${helper_cases[$1 + 1]} ]] || { echo "status $status, expected ${helper_cases[$1 + 1]}"; return 1; }
  expect_text "${helper_cases[$1 + 2]}" "$out" "the output"
}

for ((i = 0; i < ${#helper_cases[@]}; i += 4)); do
  test_expect_success "${helper_cases[i]}" "run_case $i"
done


# The clean-up runs on TERM, with status 143, and a second TERM sent while it
# runs does not cut it short.
term_during_cleanup() {
  local marker pid status made i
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
  [[ $status -eq 143 ]] || fail "a script stopped by TERM ended with $status, expected 143"
  [[ -e "$marker" ]] || fail "a second TERM cut the clean-up short"
  made=$(cat "$work/made")
  [[ ! -e "$made" ]] || fail "temp_dir left $made behind"
}
test_expect_success "a second TERM does not cut the clean-up short" term_during_cleanup

# A TERM that comes while temp_dir's mktemp runs (one first on PATH that,
# its folder made, waits for the file "go") ends the script with 143, and
# the folder it made is removed all the same.
term_during_temp_dir() {
  local slow pid status left i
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
  [[ $status -eq 143 ]] || fail "a TERM while temp_dir made its folder: status $status, expected 143"
  left=$(find "$slow/tmp" -mindepth 1)
  [[ -z "$left" ]] || fail "a TERM while temp_dir made its folder left $left behind"
}
test_expect_success "a TERM while temp_dir makes its folder removes it" term_during_temp_dir

test_done
