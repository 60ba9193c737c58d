#!/usr/bin/env bash
# format_test.sh SOURCE: the project's C++ files (.cpp and .h) are laid out as
# SOURCE/.clang-format says, with the clang-format of Debian 12 (major version
# 14; another one lays some lines out differently, and that case is then a
# skip), and no line of them passes 120 columns (characters, not bytes; a
# line that starts with a string literal may).
# Exit status 0, 1, or 77 with the reason of a case that could not run.
# shellcheck disable=SC2317  # the case functions run through test_expect_success
set -euo pipefail
# shellcheck source=scripts/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
if [[ $# -ne 1 ]]; then
  echo "usage: $0 SOURCE" >&2
  exit 2
fi
cd "$1"

# The project's C++ files: git's list in a clone (new files included), else
# everything but the build trees.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' | sort -u)
else
  mapfile -t files < <(find . \( -name .git -o -path ./build \) -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) \
    -printf '%P\n' | sort)
fi
[[ ${#files[@]} -gt 0 ]] || fail "no C++ files found under $PWD"

formatter=
for name in clang-format-14 clang-format; do
  if command -v "$name" >/dev/null 2>&1; then formatter=$name; break; fi
done
version=
[[ -z "$formatter" ]] || version=$("$formatter" --version | grep -oE 'version [0-9]+' | grep -oE '[0-9]+$' || true)
if [[ -z "$formatter" ]]; then
  test_prereq FORMATTER "clang-format is not installed (install: scripts/ensure-deps.sh ci)" false
else
  test_prereq FORMATTER "clang-format $version is not the tree's formatter (14: install clang-format-14)" \
    test "$version" = 14
fi

# formatted: clang-format changes none of the files.
formatted() {
  local out
  out=$(printf '%s\0' "${files[@]}" | xargs -0 -n 16 -P "$(nproc)" "$formatter" --dry-run --Werror 2>&1) || {
    printf '%s\n' "$out" | grep -E '^[^ ].*: (error|warning):' | sed 's/^/  /'
    fail "these lines are not laid out as .clang-format says (run: $formatter -i FILE)"
  }
}

# narrow: no line passes 120 columns, but for a line that starts with a
# string literal (an expected text in a test's table, which neither the
# formatter nor a reader would break).
narrow() {
  local long
  long=$(LC_ALL=C.UTF-8 grep -n -E '^.{121,}' "${files[@]}" | grep -v -E '^[^:]+:[0-9]+: *R?"' | cut -c1-160 || true)
  [[ -z "$long" ]] || fail "these lines pass 120 columns:"$'\n'"$long"
}

test_expect_success FORMATTER "the C++ files are laid out as .clang-format says (${#files[@]} files)" formatted
test_expect_success "no C++ line passes 120 columns" narrow
test_done
