#!/bin/bash
# closing_line.sh PAGE
#
# The closing line is Japanese. Rendered for a UTF-8 terminal, step 11 of
# the page shows it as it is; rendered for ASCII (the C locale, a fresh
# system's default), it shows its three code points with their blanks and
# says what they are. Checked with groff for both devices, and with man -l
# in both locales when man is installed.
# shellcheck disable=SC2317  # the case functions run through test_expect_success
set -euo pipefail
# shellcheck source=scripts/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"

page=$1

need_command groff groff-base
test_prereq MAN "man is not installed: package man-db; checked with groff only" command -v man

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

# rendered EXPECTED COMMAND...: step 11 of what COMMAND renders is EXPECTED.
rendered() {
  local want=$1
  shift
  expect_text "$want" "$("$@" 2>&1 | step11)" "step 11"
}

test_expect_success "groff -Tascii, C locale" \
  rendered "$want_ascii" env LC_ALL=C groff -man -Tascii -P-cbou "$page"
test_expect_success "groff -Tutf8" \
  rendered "$want_utf8" env LC_ALL=C.UTF-8 groff -man -Tutf8 -P-cbou "$page"
test_expect_success MAN "man -l, C locale" \
  rendered "$want_ascii" env LC_ALL=C MANWIDTH=80 MAN_KEEP_FORMATTING= man -l "$page"
test_expect_success MAN "man -l, C.UTF-8 locale" \
  rendered "$want_utf8" env LC_ALL=C.UTF-8 MANWIDTH=80 MAN_KEEP_FORMATTING= man -l "$page"

test_done
