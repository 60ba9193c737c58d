#!/usr/bin/env bash
# shell_test.sh SOURCE: every shell file of the project (a name ending
# in .sh, a shell's #! line, or a "shell=" directive) passes the shell
# checker, and each "disable=" directive in them says why on its own line.
# Exit status 0, 1, or 77 when shellcheck is not installed.
set -euo pipefail
# shellcheck source=scripts/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
if [[ $# -ne 1 ]]; then
  echo "usage: $0 SOURCE" >&2
  exit 2
fi
cd "$1"
command -v shellcheck >/dev/null 2>&1 || skip "shellcheck is not installed (install: scripts/ensure-deps.sh test)"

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

failed=0
# Side by side, a few files to each run.
if ! out=$(printf '%s\0' "${files[@]}" |
  xargs -0 -n 4 -P "$(nproc)" shellcheck --external-sources --format=gcc 2>&1); then
  printf 'FAIL: shellcheck found this:\n%s\n' "$out"
  failed=1
fi
# A suppression carries its reason: "# shellcheck disable=SCnnnn  # why".
bare=$(grep -n -E '^[[:space:]]*# shellcheck disable=' "${files[@]}" | grep -v -E 'disable=[A-Z0-9,]+[[:space:]]+#[[:space:]]*[^[:space:]]' || true)
if [[ -n "$bare" ]]; then
  printf 'FAIL: these shellcheck suppressions give no reason (add "  # why" on the line):\n%s\n' "$bare"
  failed=1
fi
[[ $failed -eq 0 ]] && echo "shellcheck: ${#files[@]} shell files, nothing found"
exit "$failed"
