#!/usr/bin/env bash
# tidy_test.sh SOURCE BUILD: clang-tidy, with the checks of SOURCE/.clang-tidy,
# finds nothing in the project's own sources (src/, with their headers), as
# compiled in BUILD (its compile_commands.json); each NOLINT there names its
# checks and says why. The files are checked side by side. Exit status 0, 1,
# or 77 when clang-tidy is not installed.
# shellcheck disable=SC2317  # the case functions run through test_expect_success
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
test_prereq TIDY "clang-tidy is not installed (install: scripts/ensure-deps.sh ci)" test -n "$tidy"
files=()
if [[ -n "$tidy" ]]; then
  [[ -f "$build/compile_commands.json" ]] ||
    fail "no $build/compile_commands.json (CMAKE_EXPORT_COMPILE_COMMANDS is on in the project)"
  # CMake writes each entry's "file" on a line of its own.
  mapfile -t files < <(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$build/compile_commands.json" |
    grep -F -e "$source/src/" | sort -u)
  [[ ${#files[@]} -gt 0 ]] || fail "no file of $source/src in $build/compile_commands.json"
fi

# tidy: clang-tidy finds nothing, the files side by side. g++'s warning
# options unknown to clang are not findings; clang-tidy's own counts of what
# it left out go to its standard error.
tidy() {
  local out
  out=$(printf '%s\0' "${files[@]}" |
    xargs -0 -n 1 -P "$(nproc)" "$tidy" -p "$build" --quiet --extra-arg=-Wno-unknown-warning-option 2>/dev/null |
    grep -E ': (warning|error): ' | sort -u || true)
  [[ -z "$out" ]] || fail "clang-tidy found this:"$'\n'"$out"
}

# reasoned: each NOLINT names its checks and says why.
reasoned() {
  local bare
  bare=$(grep -rn -E 'NOLINT' "$source/src" | grep -v -E 'NOLINT(NEXTLINE|BEGIN|END)?\([a-z0-9.*,-]+\):? +[^ ]' || true)
  [[ -z "$bare" ]] || fail "these NOLINTs do not name their checks and say why (\"// NOLINT(check): why\"):"$'\n'"$bare"
}

test_expect_success TIDY "clang-tidy finds nothing in the ${#files[@]} files of src/" tidy
test_expect_success "each NOLINT names its checks and says why" reasoned
test_done
