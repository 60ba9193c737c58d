# shellcheck shell=bash
# lib.sh: the shell library of every script and shell test of the project.
# Source it first (bash only):
#   . "$(dirname "${BASH_SOURCE[0]}")/RELATIVE/scripts/lib.sh"
# It sets MORVIK_SOURCE_DIR to the source tree and gives:
#
#   at_exit COMMAND...       runs COMMAND at exit, after the ones registered
#                            later (last in, first out). INT, TERM and HUP end
#                            the script with 130, 143 and 129, and the clean-up
#                            runs once with the three ignored, so a second
#                            interrupt cannot cut it short.
#   exit_on_signals          the same three signal traps alone, for a script
#                            with nothing of its own to clean up
#   stop_job VAR             ends (TERM) and reaps the background job whose pid
#                            the variable VAR holds at that moment, if any:
#                            register it with at_exit stop_job VAR
#   temp_dir VAR [NAME]      makes a folder ${TMPDIR:-/tmp}/morvik-NAME.XXXXXX,
#                            stores its path in VAR and removes it at exit
#                            (tried again a bounded number of times while a
#                            process that was stopped may still write there);
#                            write "VAR=" before it, so that shellcheck sees
#                            the variable set
#   skip REASON...           prints "skipped: REASON" and exits 77, the status
#                            the tests declare as a skip (SKIP_RETURN_CODE 77)
#   need_command CMD PACKAGE skips unless CMD is on PATH, naming PACKAGE
#   not_run REASON...        notes a check that cannot run here; the script
#                            goes on with its other checks, and end_checks
#                            then makes it a skip
#   end_checks               ends the script: a skip naming every check that
#                            could not run ("skipped: REASON; REASON"), else
#                            status 0
#   fail MESSAGE...          prints "FAIL: MESSAGE" and exits 1
#   built_program BUILD NAME prints the path of the executable NAME built
#                            under the build folder BUILD, or says how to build
#                            it and returns 1
#   expect_same EXPECTED ACTUAL [WHAT]
#                            compares two files byte for byte; on a difference
#                            prints "FAIL: WHAT differs" and a unified diff
#                            (expected first) and returns 1
#   expect_text EXPECTED_TEXT ACTUAL_TEXT [WHAT]
#                            the same for two strings
#
# The test layer: a shell test is a list of cases, each with a name and its
# commands, and ends with test_done.
#   test_prereq NAME REASON COMMAND...
#                            the prerequisite NAME is met when COMMAND
#                            succeeds (run once, here); a case that needs it
#                            is skipped with REASON when it is not
#   test_expect_success [PREREQ,...] NAME COMMAND [ARG...]
#                            runs one case in a subshell with errexit on, its
#                            output held back: COMMAND with its arguments,
#                            or a single shell text that it evaluates (a
#                            longer case is best a function: the shell
#                            checker reads it then). It prints one line
#                            "ok N - NAME", or the case's output and then
#                            "not ok N - NAME (status S)". A case that calls
#                            skip, or needs a prerequisite not met, is
#                            "skip N - NAME: REASON". The first argument is
#                            a list of prerequisites when each of its names
#                            was given to test_prereq
#   test_when_finished COMMAND...
#                            within a case: runs COMMAND after the case
#                            whatever its end (last in, first out); at_exit
#                            and temp_dir within a case act at the case's
#                            end too, after these
#   test_failed              whether a case has failed so far
#   test_done                the summary line ("NAME: N passed, N failed, N
#                            skipped") and the status: 1 when a case failed,
#                            else a skip naming each case that could not run
#                            (with not_run's), else 0
#
# Every script and shell test starts with "set -euo pipefail" (a POSIX sh
# script, which has no pipefail: "set -eu", or "set -e" for the package's
# maintainer script); a script that differs says why on its set line
# (tests/lint/shell_test.sh checks both). The exceptions: the simulated
# client (testbed/client/nordvpn), which answers each failure itself, and
# the scripts in which a step fails on purpose and the script goes on to
# report and clean up (testbed/world/show.sh, tests/world/*,
# bench/world/run.sh, scripts/world-demo.sh, tests/systemd/boot/driver.sh).
#
# Messages go to standard output, which CTest shows for a failed test and
# scripts/test-skips.sh reads for the reason of a skip.

[[ -n "${MORVIK_LIB_LOADED:-}" ]] && return 0
MORVIK_LIB_LOADED=1
export MORVIK_SOURCE_DIR
MORVIK_SOURCE_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

MORVIK_EXIT_COMMANDS=()
# The folder that temp_dir is making, until its removal is registered.
MORVIK_TEMP_MAKING=

# shellcheck disable=SC2317  # run by the traps
morvik_run_exit_commands() {
  local status=$? i
  trap '' INT TERM HUP
  trap - EXIT
  if [[ -n "$MORVIK_TEMP_MAKING" ]]; then remove_tree "$MORVIK_TEMP_MAKING" || true; fi
  for ((i = ${#MORVIK_EXIT_COMMANDS[@]} - 1; i >= 0; i--)); do
    eval "${MORVIK_EXIT_COMMANDS[i]}" || true
  done
  MORVIK_EXIT_COMMANDS=()
  exit "$status"
}

morvik_set_traps() {
  # Within a case the case's own EXIT trap stays: it runs these too.
  [[ -n "${MORVIK_IN_CASE:-}" ]] || trap morvik_run_exit_commands EXIT
  # Each signal trap first ignores the three: a second one arriving with the
  # first must not end the clean-up that the first one starts.
  trap 'trap "" INT TERM HUP; exit 130' INT
  trap 'trap "" INT TERM HUP; exit 143' TERM
  trap 'trap "" INT TERM HUP; exit 129' HUP
}

stop_job() {
  local pid=${!1:-}
  if [[ -n "$pid" ]]; then
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
}

exit_on_signals() {
  [[ ${#MORVIK_EXIT_COMMANDS[@]} -gt 0 ]] || morvik_set_traps
}

at_exit() {
  if [[ ${#MORVIK_EXIT_COMMANDS[@]} -eq 0 ]]; then
    morvik_set_traps
  fi
  local quoted
  printf -v quoted '%q ' "$@"
  MORVIK_EXIT_COMMANDS+=("$quoted")
}

# Removes a folder, trying again for up to 5 s while something still writes
# into it.
remove_tree() {
  local i
  for ((i = 0; i < 50; i++)); do
    rm -rf "$1" 2>/dev/null && [[ ! -e "$1" ]] && return 0
    sleep 0.1
  done
  rm -rf "$1"
}

# The traps are set before the folder is made, and a signal that comes while
# mktemp runs is acted on once its name is in MORVIK_TEMP_MAKING: the clean-up
# removes it then too.
temp_dir() {
  [[ ${#MORVIK_EXIT_COMMANDS[@]} -gt 0 ]] || morvik_set_traps
  MORVIK_TEMP_MAKING=$(mktemp -d "${TMPDIR:-/tmp}/morvik-${2:-test}.XXXXXX") || fail "cannot make a temporary folder"
  at_exit remove_tree "$MORVIK_TEMP_MAKING"
  printf -v "$1" '%s' "$MORVIK_TEMP_MAKING"
  MORVIK_TEMP_MAKING=
}

skip() {
  echo "skipped: $*"
  exit 77
}

MORVIK_NOT_RUN=()
not_run() {
  echo "not run: $*"
  MORVIK_NOT_RUN+=("$*")
}

end_checks() {
  if [[ ${#MORVIK_NOT_RUN[@]} -gt 0 ]]; then
    local reasons
    printf -v reasons '%s; ' "${MORVIK_NOT_RUN[@]}"
    skip "${reasons%; }"
  fi
  exit 0
}

need_command() {
  command -v "$1" >/dev/null 2>&1 || skip "$1 is not installed (package $2)"
}

fail() {
  echo "FAIL: $*"
  exit 1
}

built_program() {
  local found
  found=$(find "$1" -type f -name "$2" -perm -u+x -print -quit 2>/dev/null)
  if [[ -z "$found" ]]; then
    echo "$2 is not built under $1 (build the target $2)"
    return 1
  fi
  printf '%s\n' "$found"
}

expect_same() {
  if ! cmp -s "$1" "$2"; then
    echo "FAIL: ${3:-$2} differs from what was expected"
    diff -u --label expected --label actual "$1" "$2" || true
    return 1
  fi
}

expect_text() {
  if [[ "$1" != "$2" ]]; then
    echo "FAIL: ${3:-the output} differs from what was expected"
    diff -u --label expected --label actual <(printf '%s\n' "$1") <(printf '%s\n' "$2") || true
    return 1
  fi
}

# The test layer. Its counters, the prerequisites met and missed, and the
# clean-ups of the running case.
MORVIK_CASES=0
MORVIK_CASES_FAILED=0
MORVIK_CASES_SKIPPED=0
declare -A MORVIK_PREREQ_MISSING=() MORVIK_PREREQ_KNOWN=()
MORVIK_CASE_CLEANUPS=()

test_prereq() {
  MORVIK_PREREQ_KNOWN[$1]=1
  if "${@:3}" >/dev/null 2>&1; then
    unset "MORVIK_PREREQ_MISSING[$1]"
  else
    MORVIK_PREREQ_MISSING[$1]=$2
  fi
}

test_when_finished() {
  local quoted
  printf -v quoted '%q ' "$@"
  MORVIK_CASE_CLEANUPS+=("$quoted")
}

# shellcheck disable=SC2317  # run by the case's EXIT trap
morvik_case_finish() {
  local morvik_status=$? morvik_i
  trap - EXIT
  trap '' INT TERM HUP
  for ((morvik_i = ${#MORVIK_CASE_CLEANUPS[@]} - 1; morvik_i >= 0; morvik_i--)); do
    eval "${MORVIK_CASE_CLEANUPS[morvik_i]}" || { [[ $morvik_status -ne 0 ]] || morvik_status=1; }
  done
  # What the case gave to at_exit (temp_dir's folders among it).
  for ((morvik_i = ${#MORVIK_EXIT_COMMANDS[@]} - 1; morvik_i >= 0; morvik_i--)); do
    eval "${MORVIK_EXIT_COMMANDS[morvik_i]}" || true
  done
  exit "$morvik_status"
}

morvik_case_skipped() {
  MORVIK_CASES_SKIPPED=$((MORVIK_CASES_SKIPPED + 1))
  echo "skip $MORVIK_CASES - $1: $2"
  MORVIK_NOT_RUN+=("$1: $2")
}

# The layer's own variables carry the morvik_ prefix: a case runs inside
# test_expect_success and sees its locals (bash's scoping is dynamic), and
# must see the script's variables of the same names instead.
# morvik_prereq_list WORD: whether WORD is a list of declared prerequisites.
morvik_prereq_list() {
  local morvik_p
  local -a morvik_names=()
  IFS=, read -r -a morvik_names <<<"$1"
  [[ ${#morvik_names[@]} -gt 0 ]] || return 1
  for morvik_p in "${morvik_names[@]}"; do
    [[ -n "${MORVIK_PREREQ_KNOWN[$morvik_p]+set}" ]] || return 1
  done
}

test_expect_success() {
  local -a morvik_needed=()
  if [[ $# -ge 3 ]] && morvik_prereq_list "$1"; then
    IFS=, read -r -a morvik_needed <<<"$1"
    shift
  fi
  [[ $# -ge 2 ]] || fail "test_expect_success [PREREQ,...] NAME COMMAND [ARG...]: too few arguments"
  local morvik_name=$1 morvik_p morvik_out morvik_status
  shift
  MORVIK_CASES=$((MORVIK_CASES + 1))
  for morvik_p in "${morvik_needed[@]}"; do
    if [[ -n "${MORVIK_PREREQ_MISSING[$morvik_p]+set}" ]]; then
      morvik_case_skipped "$morvik_name" "${MORVIK_PREREQ_MISSING[$morvik_p]}"
      return 0
    fi
  done
  # errexit holds in the subshell only when the caller's command is not a
  # condition, so the status is taken with errexit off around it.
  local morvik_errexit=
  [[ $- == *e* ]] && morvik_errexit=1
  set +e
  morvik_out=$(
    set -e
    # The script's clean-ups are the script's: a case runs its own at_exit
    # commands at its end.
    MORVIK_IN_CASE=1
    MORVIK_CASE_CLEANUPS=()
    MORVIK_EXIT_COMMANDS=()
    trap morvik_case_finish EXIT
    if [[ $# -eq 1 ]]; then eval "$1"; else "$@"; fi
  ) 2>&1
  morvik_status=$?
  [[ -z "$morvik_errexit" ]] || set -e
  if [[ $morvik_status -eq 0 ]]; then
    echo "ok $MORVIK_CASES - $morvik_name"
  elif [[ $morvik_status -eq 77 && "$morvik_out" == *"skipped: "* ]]; then
    morvik_out=${morvik_out##*skipped: }
    morvik_case_skipped "$morvik_name" "${morvik_out%%$'\n'*}"
  else
    MORVIK_CASES_FAILED=$((MORVIK_CASES_FAILED + 1))
    [[ -z "$morvik_out" ]] || printf '%s\n' "$morvik_out"
    echo "not ok $MORVIK_CASES - $morvik_name (status $morvik_status)"
  fi
  return 0
}

test_failed() {
  [[ $MORVIK_CASES_FAILED -gt 0 ]]
}

test_done() {
  local morvik_passed=$((MORVIK_CASES - MORVIK_CASES_FAILED - MORVIK_CASES_SKIPPED))
  echo "$(basename "$0"): $morvik_passed passed, $MORVIK_CASES_FAILED failed, $MORVIK_CASES_SKIPPED skipped"
  [[ $MORVIK_CASES_FAILED -eq 0 ]] || exit 1
  end_checks
}
