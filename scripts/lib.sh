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
  trap morvik_run_exit_commands EXIT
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
