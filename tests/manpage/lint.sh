#!/bin/bash
# lint.sh PAGE VERSION
#
# Renders the manual page with every groff warning on, for the default
# device and for a UTF-8 terminal, and with mandoc's linter when it is
# installed. Any diagnostic fails. Also checks that the page names the
# project's current version.
# shellcheck disable=SC2317  # the case functions run through test_expect_success
set -euo pipefail
# shellcheck source=scripts/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"

page=$1 version=$2

need_command groff groff-base
test_prereq MANDOC "mandoc is not installed: package mandoc" command -v mandoc

# quiet COMMAND...: runs COMMAND, which must succeed and write no diagnostic.
quiet() {
  local out rc=0
  out=$("$@" 2>&1 >/dev/null) || rc=$?
  [[ $rc -eq 0 && -z "$out" ]] || fail "$* (status $rc)"$'\n'"$out"
}

# th_line: the .TH line names the project's version.
th_line() {
  local th
  th=$(grep -m1 '^\.TH ' "$page")
  [[ "$th" == *"\"morvik $version\""* ]] || fail "the .TH line does not name morvik $version: $th"
}

test_expect_success "groff, default device" quiet groff -ww -z -man "$page"
test_expect_success "groff -Tutf8" quiet groff -ww -z -man -Tutf8 "$page"
test_expect_success MANDOC "mandoc -T lint" quiet mandoc -T lint -W warning "$page"
test_expect_success "the .TH line names morvik $version" th_line

test_done
