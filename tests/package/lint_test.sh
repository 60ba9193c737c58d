#!/bin/bash
# lint_test.sh deb|rpm BUILD_DIR SOURCE_DIR
#
# Builds one package with the packager (scripts/release/pack.sh) into a temp dir and runs the distribution's
# own checker on it: lintian on the .deb (fails on any error or warning;
# informational tags are shown), rpmlint on the .rpm with the project's
# settings in packaging/rpmlint.toml (fails on any error; warnings are
# shown).
set -euo pipefail

kind=$1 build=$2 source=$3
# shellcheck source=scripts/lib.sh
. "$(dirname "$0")/../../scripts/lib.sh"
# shellcheck source=tests/package/common.sh
. "$(dirname "$0")/common.sh"

case "$kind" in
  deb) needs=(cmake:cmake dpkg-shlibdeps:dpkg-dev lintian:lintian); generator=DEB ;;
  rpm) needs=(cmake:cmake rpmbuild:rpm rpmlint:rpmlint); generator=RPM ;;
  *) fail "usage: $0 deb|rpm BUILD_DIR SOURCE_DIR" ;;
esac
require "${needs[@]}"

tmp=
temp_dir tmp package

make_package "$build" "$generator" "$tmp/out"
package=$(find "$tmp/out" -maxdepth 1 -name "*.$kind" -print -quit)
[[ -n "$package" ]] || fail "the packager made no .$kind"

rc=0
if [[ "$kind" == deb ]]; then
  # lintian says that running as root is not recommended; that line is not
  # a finding.
  # Its own temporary files (mldbm-*) go to the test's folder, not /tmp.
  mkdir "$tmp/tmp"
  TMPDIR=$tmp/tmp lintian --fail-on error,warning --display-info --pedantic "$package" >"$tmp/lint.log" 2>&1 || rc=$?
  grep -v '^running with root privileges is not recommended!$' "$tmp/lint.log" || true
else
  rpmlint -c "$source/packaging/rpmlint.toml" "$package" >"$tmp/lint.log" 2>&1 || rc=$?
  cat "$tmp/lint.log"
fi
[[ $rc -eq 0 ]] || fail "$kind checker failed with status $rc"
echo "PASS: ${package##*/}"
