#!/usr/bin/env bash
# shell_test.sh SOURCE: every shell file of the project (a name ending
# in .sh, a shell's #! line, or a "shell=" directive) passes the shell
# checker, each "disable=" directive in them says why on its own line, and
# each script's set line is "set -euo pipefail" or says why it differs.
# Exit status 0, 1, or 77 when shellcheck is not installed.
# shellcheck disable=SC2317  # the case functions run through test_expect_success
set -euo pipefail
# shellcheck source=scripts/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
if [[ $# -ne 1 ]]; then
  echo "usage: $0 SOURCE" >&2
  exit 2
fi
cd "$1"
test_prereq SHELLCHECK "shellcheck is not installed (install: scripts/ensure-deps.sh test)" command -v shellcheck

# The project's files: git's list in a clone (new files included), else
# everything but the build trees.
list_files() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard
  else
    find . \( -name .git -o -path ./build \) -prune -o -type f -printf '%P\0'
  fi
}

files=()
while IFS= read -r -d '' f; do
  [[ -f "$f" ]] || continue
  case "$f" in
    *.sh) files+=("$f"); continue ;;
  esac
  first=
  IFS= read -r first <"$f" 2>/dev/null || true
  if [[ "$first" =~ ^#!.*[/\ ](ba|da)?sh([[:space:]]|$) ]] || grep -q '^# shellcheck shell=' "$f"; then
    files+=("$f")
  fi
done < <(list_files)
[[ ${#files[@]} -gt 0 ]] || fail "no shell files found under $PWD"

# checked: shellcheck finds nothing, a few files to each run, side by side.
checked() {
  local out
  out=$(printf '%s\0' "${files[@]}" | xargs -0 -n 4 -P "$(nproc)" shellcheck --external-sources --format=gcc 2>&1) ||
    fail "shellcheck found this:"$'\n'"$out"
}

# reasoned: a suppression carries its reason: "# shellcheck disable=SCnnnn  # why".
reasoned() {
  local bare
  bare=$(grep -n -E '^[[:space:]]*# shellcheck disable=' "${files[@]}" |
    grep -v -E 'disable=[A-Z0-9,]+[[:space:]]+#[[:space:]]*[^[:space:]]' || true)
  [[ -z "$bare" ]] || fail "these shellcheck suppressions give no reason (add \"  # why\" on the line):"$'\n'"$bare"
}

# one_set_line: a script's first set line at the top level is the one of all
# scripts ("set -euo pipefail"; "set -e" or "set -eu" in a POSIX sh script,
# which has no pipefail), or says on the line why it differs.
one_set_line() {
  local f line first odd=''
  for f in "${files[@]}"; do
    line=$(grep -n -m1 -E '^set -[a-z]' "$f" || true)
    [[ -n "$line" ]] || continue
    IFS= read -r first <"$f" || true
    case "${line#*:}" in
      "set -euo pipefail") continue ;;
      "set -e" | "set -eu") [[ "$first" == "#!/bin/sh"* ]] && continue ;;
      *"  # "?*) continue ;;
    esac
    odd+="$f:$line"$'\n'
  done
  [[ -z "$odd" ]] || fail "these set lines differ from \"set -euo pipefail\" without saying why (\"  # why\"):"$'\n'"$odd"
}

test_expect_success SHELLCHECK "shellcheck finds nothing in the ${#files[@]} shell files" checked
test_expect_success "each shellcheck suppression says why" reasoned
test_expect_success "each script's set line is the common one, or says why not" one_set_line
test_done
