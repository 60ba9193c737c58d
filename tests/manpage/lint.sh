#!/bin/bash
# lint.sh PAGE VERSION
#
# Renders the manual page with every groff warning on, for the default
# device and for a UTF-8 terminal, and with mandoc's linter when it is
# installed. Any diagnostic fails. Also checks that the page names the
# project's current version.
set -uo pipefail
# shellcheck source=scripts/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"

page=$1 version=$2

need_command groff groff-base

status=0
check() {
  local out
  out=$("$@" 2>&1 >/dev/null)
  local rc=$?
  if [[ $rc -ne 0 || -n "$out" ]]; then
    echo "FAIL: $* (status $rc)"
    printf '%s\n' "$out"
    status=1
  fi
}

check groff -ww -z -man "$page"
check groff -ww -z -man -Tutf8 "$page"
if command -v mandoc >/dev/null; then
  check mandoc -T lint -W warning "$page"
else
  not_run "mandoc -T lint (mandoc is not installed: package mandoc)"
fi

th=$(grep -m1 '^\.TH ' "$page")
if [[ "$th" != *"\"morvik $version\""* ]]; then
  echo "FAIL: the .TH line does not name morvik $version: $th"
  status=1
fi

[[ $status -eq 0 ]] || exit "$status"
end_checks
