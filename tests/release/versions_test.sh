#!/usr/bin/env bash
# versions_test.sh docs|host SOURCE_DIR: the OpenSSL and zlib that the
# release carries (scripts/release/pins).
#   docs  the manual page, the copyright file and both changelogs name
#         exactly those versions, and the copyright file holds both licences
#   host  the carried OpenSSL is no older than the libssl3 (or libssl3t64)
#         of the Debian release this runs on
set -euo pipefail
export LC_ALL=C
what=$1 source=$2
# shellcheck source=scripts/lib.sh
. "$(dirname "$0")/../../scripts/lib.sh"
pins=$source/scripts/release/pins

# debian_version PACKAGE: the pinned version of the trixie source package.
debian_version() {
  awk -v p="$1" '!/^#/ && $1 ~ /^trixie(-security)?$/ && $2 == "source" && $3 == p { print $4; exit }' "$pins"
}
# upstream VERSION: without epoch and revision, and the real version of a
# repacked one (1.3.dfsg+really1.3.1 is 1.3.1).
upstream() {
  local v=${1#*:}
  v=${v%-*}
  v=${v##*+really}
  printf '%s\n' "${v%%[+~]dfsg*}"
}

openssl_deb=$(debian_version openssl)
zlib_deb=$(debian_version zlib)
[[ -n "$openssl_deb" && -n "$zlib_deb" ]] || fail "$pins pins no openssl or zlib source"

case "$what" in
  docs)
    openssl_up=$(upstream "$openssl_deb")
    zlib_up=$(upstream "$zlib_deb")
    for doc in docs/morvik.1 packaging/copyright packaging/changelog packaging/changelog.rpm; do
      # One line of text: roff's \- is a plain hyphen, lines are joined.
      text=$(sed -e 's/\\-/-/g' -e 's/^ \.$//' "$source/$doc" | tr -s ' \n' '  ')
      for want in "OpenSSL $openssl_up" "openssl $openssl_deb" "zlib $zlib_up" "zlib $zlib_deb"; do
        [[ "$text" == *"$want"[\ ,.\)\;]* ]] || fail "$doc does not name $want (the carried version)"
      done
      while read -r named; do
        [[ "$named" == "OpenSSL $openssl_up" || "$named" == "OpenSSL 3" ]] \
          || fail "$doc names $named, but the release carries OpenSSL $openssl_up"
      done < <(grep -oE 'OpenSSL [0-9]+(\.[0-9]+)*' <<<"$text")
      while read -r named; do
        [[ "$named" == "zlib $zlib_up" ]] || fail "$doc names $named, but the release carries zlib $zlib_up"
      done < <(grep -oE 'zlib [0-9]+(\.[0-9]+)+' <<<"$text")
    done
    for licence in Apache-2.0 Zlib; do
      grep -qx "License: $licence" "$source/packaging/copyright" \
        || fail "packaging/copyright has no License: $licence paragraph"
    done
    grep -q 'Apache License, Version 2.0' "$source/packaging/copyright" || fail "the Apache licence's notice is missing"
    echo "PASS: the documents name OpenSSL $openssl_up ($openssl_deb) and zlib $zlib_up ($zlib_deb)"
    ;;
  host)
    command -v dpkg-query >/dev/null || skip "dpkg-query is not installed (not a Debian system)"
    found=
    for pkg in libssl3t64 libssl3; do
      host=$(dpkg-query -W -f='${Version}' "$pkg" 2>/dev/null | head -n 1 || true)
      [[ -n "$host" ]] || continue
      found=$pkg
      dpkg --compare-versions "$openssl_deb" ge "$host" \
        || fail "the release carries openssl $openssl_deb, older than this system's $pkg $host: run scripts/release/update-pins.sh"
      echo "PASS: carried openssl $openssl_deb, this system's $pkg $host"
    done
    [[ -n "$found" ]] || skip "neither libssl3 nor libssl3t64 is installed"
    ;;
  *) fail "usage: $0 docs|host SOURCE_DIR" ;;
esac
