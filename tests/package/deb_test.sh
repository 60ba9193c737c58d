#!/bin/bash
# deb_test.sh BUILD_DIR SOURCE_DIR VERSION TOOLCHAIN_TOKEN
#
# Makes the Debian package with the packager (scripts/release/pack.sh) into a temp dir, checks its name,
# control fields, maintainer script and contents, unpacks it with dpkg -x
# into a scratch root and runs the unpacked tool with a nordvpn that fails,
# so that the whole output up to its first message is known. Nothing is
# installed on the system, and the build tree is only read.
set -euo pipefail

build=$1 source=$2 version=$3 token=$4
# shellcheck source=scripts/lib.sh
. "$(dirname "$0")/../../scripts/lib.sh"
# shellcheck source=tests/package/common.sh
. "$(dirname "$0")/common.sh"

require cmake:cmake dpkg:dpkg dpkg-deb:dpkg dpkg-shlibdeps:dpkg-dev

tmp=
temp_dir tmp package

make_package "$build" DEB "$tmp/out"

arch=$(dpkg --print-architecture)
deb="$tmp/out/morvik_${version}_${arch}.deb"
[[ -f "$deb" ]] || { ls -l "$tmp/out"; fail "no package named ${deb##*/}"; }

field() { dpkg-deb -f "$deb" "$1"; }
expect_text morvik "$(field Package)" "Package field" || exit 1
expect_text "$version" "$(field Version)" "Version field" || exit 1
expect_text "$arch" "$(field Architecture)" "Architecture field" || exit 1
expect_text utils "$(field Section)" "Section field" || exit 1
[[ -n "$(field Maintainer)" ]] || fail "no Maintainer field"
[[ -n "$(field Description)" ]] || fail "no Description field"

# Depends comes from dpkg-shlibdeps; the tool links OpenSSL and zlib.
# OpenSSL 3's package is libssl3 up to Debian 12, libssl3t64 from Debian 13.
depends=$(field Depends)
for lib in libc6 libssl3/libssl3t64 zlib1g; do
  found=
  for name in ${lib//\// }; do
    [[ ", $depends," =~ ,\ ${name}[\ ,] ]] && found=$name
  done
  [[ -n "$found" ]] || fail "Depends lacks ${lib//\// or }: $depends"
done

# The only maintainer script lets systemd forget the unit on removal; none
# enables or starts it.
dpkg-deb -e "$deb" "$tmp/control"
scripts=
for file in "$tmp/control"/*; do
  case "${file##*/}" in control | md5sums) ;; *) scripts+="${file##*/} " ;; esac
done
expect_text "postrm " "$scripts" "maintainer scripts" || exit 1
cmp -s "$source/packaging/postrm" "$tmp/control/postrm" || fail "postrm differs from packaging/postrm"
[[ -x "$tmp/control/postrm" ]] || fail "postrm is not executable"

want_files=$(package_listing system deb)
got_files=$(dpkg-deb --fsys-tarfile "$deb" | tar -tv | tar_listing)
expect_text "$want_files" "$got_files" "package contents" || exit 1

dpkg -x "$deb" "$tmp/root"
check_unpacked "$tmp/root" "$source" "$version" "$token"

echo "PASS: ${deb##*/}, Depends: $depends"
