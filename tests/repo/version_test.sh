#!/usr/bin/env bash
# version_test.sh SOURCE_DIR VERSION: the project's one version (VERSION,
# CMakeLists.txt's project()) is the newest entry of both changelogs, the
# .deb's (packaging/changelog) and the .rpm's (packaging/changelog.rpm, as
# VERSION-RELEASE with packaging/control's Release), and every entry of each
# is older than the one above it: a new version is a new entry at the top of
# both.
set -euo pipefail
export LC_ALL=C
# shellcheck source=scripts/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
# shellcheck source=scripts/release/tables.sh
. "$MORVIK_SOURCE_DIR/scripts/release/tables.sh"
[[ $# -eq 2 ]] || { echo "usage: $0 SOURCE_DIR VERSION" >&2; exit 2; }
source=$1 version=$2
need_command dpkg-parsechangelog dpkg-dev

release=$(package_field Release)
# The .deb's: every entry's version, newest first.
mapfile -t deb < <(dpkg-parsechangelog -l "$source/packaging/changelog" --all -SVersion)
# The .rpm's: "* DATE NAME <MAIL> - VERSION-RELEASE" heads, newest first.
mapfile -t rpm < <(sed -n 's/^\* .* - \([^ ]*\)$/\1/p' "$source/packaging/changelog.rpm")
[[ ${#deb[@]} -gt 0 ]] || fail "packaging/changelog has no entry"
[[ ${#rpm[@]} -gt 0 ]] || fail "packaging/changelog.rpm has no entry"
[[ ${deb[0]} == "$version" ]] \
  || fail "packaging/changelog's newest entry is ${deb[0]}, the project's version (CMakeLists.txt) $version"
[[ ${rpm[0]} == "$version-$release" ]] \
  || fail "packaging/changelog.rpm's newest entry is ${rpm[0]}, the project's version (CMakeLists.txt) $version-$release"
[[ ${#deb[@]} -eq ${#rpm[@]} ]] \
  || fail "packaging/changelog has ${#deb[@]} entries, packaging/changelog.rpm ${#rpm[@]}: each version is in both"
for ((i = 1; i < ${#deb[@]}; i++)); do
  dpkg --compare-versions "${deb[i-1]}" gt "${deb[i]}" \
    || fail "packaging/changelog: ${deb[i-1]} is not newer than the entry below it, ${deb[i]}"
  [[ ${rpm[i]} == "${deb[i]}-"* ]] || fail "packaging/changelog.rpm's entry $((i + 1)) is ${rpm[i]}, packaging/changelog's ${deb[i]}"
done
echo "PASS: version $version, the newest of ${#deb[@]} entries in both changelogs"
