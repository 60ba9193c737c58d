#!/bin/bash
# rpm_test.sh BUILD_DIR SOURCE_DIR VERSION TOOLCHAIN_TOKEN
#
# Makes the RPM package with the packager (scripts/release/pack.sh) into a temp dir, checks its name, tags,
# changelog, file list and requirements, unpacks it with rpm2cpio and cpio
# into a scratch root and runs the unpacked tool exactly as the .deb test
# does. Nothing is installed on the system, and the build tree is only read.
set -euo pipefail

build=$1 source=$2 version=$3 token=$4
# shellcheck source=scripts/lib.sh
. "$(dirname "$0")/../../scripts/lib.sh"
# shellcheck source=tests/package/common.sh
. "$(dirname "$0")/common.sh"

require cmake:cmake rpmbuild:rpm rpm:rpm rpm2cpio:rpm2cpio cpio:cpio

tmp=
temp_dir tmp package

make_package "$build" RPM "$tmp/out"

arch=$(uname -m)
rpm="$tmp/out/morvik-${version}-1.${arch}.rpm"
[[ -f "$rpm" ]] || { ls -l "$tmp/out"; fail "no package named ${rpm##*/}"; }

tag() { rpm -qp --qf "%{$1}" "$rpm"; }
expect_text morvik "$(tag NAME)" "Name tag" || exit 1
expect_text "$version" "$(tag VERSION)" "Version tag" || exit 1
expect_text 1 "$(tag RELEASE)" "Release tag" || exit 1
expect_text "$arch" "$(tag ARCH)" "Arch tag" || exit 1
expect_text MIT "$(tag LICENSE)" "License tag" || exit 1
[[ -n "$(tag SUMMARY)" ]] || fail "no Summary tag"
[[ -n "$(tag DESCRIPTION)" ]] || fail "no Description"

# The changelog's newest entry is this version and release.
newest=$(rpm -qp --changelog "$rpm" | head -n 1)
[[ "$newest" == "* "*" - $version-1" ]] || fail "newest changelog entry is not $version-1: $newest"

# Requirements come from the binary (rpmbuild's ELF dependency generator)
# and from the scriptlet's shell; none is listed by hand.
requires=$(rpm -qpR "$rpm")
for lib in 'libc.so.6()(64bit)' 'libssl.so.3()(64bit)' 'libcrypto.so.3()(64bit)' 'libz.so.1()(64bit)'; do
  grep -qxF "$lib" <<<"$requires" || fail "requirements lack $lib: $(tr '\n' ' ' <<<"$requires")"
done
while read -r req; do
  case "$req" in
    /bin/sh | rtld\(GNU_HASH\) | rpmlib\(*) ;;
    lib*.so.*\(* | ld-linux*.so.*\(*) ;;
    *) fail "a requirement that does not come from the binary: $req" ;;
  esac
done <<<"$requires"

# The same files as the .deb; the copyright is marked as the license.
want_files=$(package_listing system rpm)
got_files=$(rpm_listing "$rpm")
expect_text "$want_files" "$got_files" "package contents" || exit 1
expect_text /usr/share/doc/morvik/copyright "$(rpm -qpL "$rpm")" "license files" || exit 1

# Scriptlets: only the one after removal, and it enables or starts nothing.
scripts=$(rpm -qp --scripts "$rpm")
[[ "$scripts" == "postuninstall scriptlet (using /bin/sh):"* ]] || fail "unexpected scriptlets: $scripts"
grep -q 'systemctl daemon-reload' <<<"$scripts" || fail "the postuninstall scriptlet does not reload systemd"
if grep -Eq 'enable|start|preset' <<<"$scripts"; then fail "a scriptlet enables or starts the unit: $scripts"; fi

mkdir "$tmp/root"
(cd "$tmp/root" && rpm2cpio "$rpm" | cpio -idm --quiet)
check_unpacked "$tmp/root" "$source" "$version" "$token"

echo "PASS: ${rpm##*/}, requires: $(grep -v '^rpmlib' <<<"$requires" | tr '\n' ' ')"
