#!/usr/bin/env bash
# tidy_test.sh SOURCE BUILD: clang-tidy, with the checks of SOURCE/.clang-tidy,
# finds nothing in the project's own sources (src/, with their headers), as
# compiled in BUILD (its compile_commands.json); each NOLINT there names its
# checks and says why. The files are checked side by side. Exit status 0, 1,
# or 77 when clang-tidy is not installed.
set -euo pipefail
# shellcheck source=scripts/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
if [[ $# -ne 2 ]]; then
  echo "usage: $0 SOURCE BUILD" >&2
  exit 2
fi
source=$(cd "$1" && pwd)
build=$2
tidy=
for name in clang-tidy clang-tidy-14; do
  if command -v "$name" >/dev/null 2>&1; then tidy=$name; break; fi
done
[[ -n "$tidy" ]] || skip "clang-tidy is not installed (install: scripts/ensure-deps.sh ci)"
[[ -f "$build/compile_commands.json" ]] ||
  fail "no $build/compile_commands.json (CMAKE_EXPORT_COMPILE_COMMANDS is on in the project)"

# CMake writes each entry's "file" on a line of its own.
mapfile -t files < <(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$build/compile_commands.json" |
  grep -F -e "$source/src/" | sort -u)
[[ ${#files[@]} -gt 0 ]] || fail "no file of $source/src in $build/compile_commands.json"

failed=0
# g++'s warning options unknown to clang are not findings; clang-tidy's own
# counts of what it left out go to its standard error.
out=$(printf '%s\0' "${files[@]}" |
  xargs -0 -n 1 -P "$(nproc)" "$tidy" -p "$build" --quiet --extra-arg=-Wno-unknown-warning-option 2>/dev/null |
  grep -E ': (warning|error): ' | sort -u || true)
if [[ -n "$out" ]]; then
  printf 'FAIL: clang-tidy found this:\n%s\n' "$out"
  failed=1
fi
bare=$(grep -rn -E 'NOLINT' "$source/src" | grep -v -E 'NOLINT(NEXTLINE|BEGIN|END)?\([a-z0-9.*,-]+\):? +[^ ]' || true)
if [[ -n "$bare" ]]; then
  printf 'FAIL: these NOLINTs do not name their checks and say why ("// NOLINT(check): why"):\n%s\n' "$bare"
  failed=1
fi
[[ $failed -eq 0 ]] && echo "clang-tidy: ${#files[@]} files of src/, nothing found"
exit "$failed"
