#!/bin/bash
# closing_line.sh PAGE
#
# The closing line is Japanese. Rendered for a UTF-8 terminal, step 11 of
# the page shows it as it is; rendered for ASCII (the C locale, a fresh
# system's default), it shows its three code points with their blanks and
# says what they are. Checked with groff for both devices, and with man -l
# in both locales when man is installed.
set -uo pipefail
# shellcheck source=scripts/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"

page=$1

need_command groff groff-base

want_ascii='11. The closing line "U+3069 U+3046 U+305E" (three Japanese characters, given here by their code points) and exit status 0.'
want_utf8='11. The closing line “どうぞ” and exit status 0.'

# step11: the paragraph of step 11 from a rendering on standard input,
# without formatting, its lines joined with single blanks.
step11() {
  sed 's/.\x08//g' | awk '
    /^ *11\. / { on = 1 }
    on && /^ *$/ { exit }
    on { print }
  ' | tr -s ' \n' '  ' | sed 's/^ //; s/ $//'
}

status=0
check() {
  if expect_text "$2" "$3" "$1"; then
    echo "ok: $1: $3"
  else
    status=1
  fi
}

check "groff -Tascii, C locale" "$want_ascii" \
  "$(LC_ALL=C groff -man -Tascii -P-cbou "$page" 2>&1 | step11)"
check "groff -Tutf8" "$want_utf8" \
  "$(LC_ALL=C.UTF-8 groff -man -Tutf8 -P-cbou "$page" 2>&1 | step11)"

if command -v man >/dev/null; then
  check "man -l, C locale" "$want_ascii" \
    "$(LC_ALL=C MANWIDTH=80 MAN_KEEP_FORMATTING='' man -l "$page" 2>&1 | step11)"
  check "man -l, C.UTF-8 locale" "$want_utf8" \
    "$(LC_ALL=C.UTF-8 MANWIDTH=80 MAN_KEEP_FORMATTING='' man -l "$page" 2>&1 | step11)"
else
  not_run "man -l (man is not installed: package man-db; checked with groff only)"
fi

[[ $status -eq 0 ]] || exit "$status"
end_checks
