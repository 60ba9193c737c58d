#!/usr/bin/env bash
# artefacts_test.sh SOURCE VERSION: the release in SOURCE/build/release:
# its ten files and their checksums; for each architecture the .deb's fields
# and files, the .rpm's architecture, requirements and files, the tarball's
# files; the one binary in all three, for its architecture, needing nothing
# newer than glibc 2.28 and no C++ runtime, OpenSSL or zlib of the system;
# and that binary unpacked and run (through qemu for ARM).
set -euo pipefail
export LC_ALL=C
source=$1 version=$2
# shellcheck source=scripts/lib.sh
. "$(dirname "$0")/../../scripts/lib.sh"
# shellcheck source=tests/release/common.sh
. "$(dirname "$0")/common.sh"
release_require "$source"
token=$(release_token "$source")
require dpkg-deb:dpkg rpm:rpm rpm2cpio:rpm2cpio cpio:cpio readelf:binutils sha256sum:coreutils

dir=$source/build/release
tmp=
temp_dir tmp release-artefacts

# Three files an architecture and SHA256SUMS, and checksums that verify.
mapfile -t arches < <(release_arches)
want_names=$(for arch in "${arches[@]}"; do release_names "$arch"; done | sort)
expect_text "$(printf '%s\n' "$want_names" SHA256SUMS | sort)" \
  "$(cd "$dir" && find . -mindepth 1 -printf '%P\n' | sort)" "files in build/release" || exit 1
expect_text "$want_names" "$(awk '{ print $2 }' "$dir/SHA256SUMS")" "files in SHA256SUMS" || exit 1
(cd "$dir" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not verify"

# check_binary FILE ARCH: the release binary's machine and needs; prints its
# highest GLIBC_ version.
check_binary() {
  local file=$1 arch=$2 machine flags
  machine=$(target_field "$arch" elf_machine) flags=$(target_field "$arch" elf_flags)
  [[ "$(readelf -h "$file" | sed -n 's/^ *Machine: *//p')" == "$machine" ]] \
    || fail "$arch binary is not for $machine"
  if [[ -n "$flags" ]]; then
    readelf -h "$file" | grep -q "Flags:.*$flags" || fail "$arch binary's ELF flags lack $flags"
  fi
  local needs glibc bad
  needs=$(readelf -V -W "$file" | grep -oE '(GLIBC|GLIBCXX|CXXABI|GCC)_[0-9A-Z_.]+' | sort -u)
  bad=$(grep -vE '^GLIBC_[0-9.]+$' <<<"$needs" || true)
  [[ -z "$bad" ]] || fail "$arch binary requires $(tr '\n' ' ' <<<"$bad")"
  glibc=$(sed -n "s/^GLIBC_//p" <<<"$needs" | sort -V | tail -n 1)
  [[ "$(printf '%s\n' "$glibc" 2.28 | sort -V | tail -n 1)" == 2.28 ]] \
    || fail "$arch binary requires GLIBC_$glibc (more than 2.28)"
  local needed
  needed=$(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  bad=$(grep -E '^(libssl|libcrypto|libz|libstdc\+\+|libgcc_s)' <<<"$needed" || true)
  [[ -z "$bad" ]] || fail "$arch binary needs $(tr '\n' ' ' <<<"$bad")"
  bad=$(grep -vE '^(libc\.so\.6|libm\.so\.6|libpthread\.so\.0|libdl\.so\.2|librt\.so\.1|ld-linux[-a-z0-9_.]*\.so\.[0-9])$' <<<"$needed" || true)
  [[ -z "$bad" ]] || fail "$arch binary needs libraries outside glibc: $(tr '\n' ' ' <<<"$bad")"
  echo "$glibc"
}

for arch in "${arches[@]}"; do
  { read -r deb_name; read -r rpm_name; read -r tar_name; } < <(release_names "$arch")
  deb=$dir/$deb_name rpm=$dir/$rpm_name tarball=$dir/$tar_name
  rpm_arch=$(target_field "$arch" rpm_arch)

  # The .deb: fields, maintainer script, files, and the binary's needs.
  dpkg-deb -x "$deb" "$tmp/$arch.deb"
  glibc=$(check_binary "$tmp/$arch.deb/usr/bin/morvik" "$arch")
  field() { dpkg-deb -f "$deb" "$1"; }
  expect_text morvik "$(field Package)" "$arch Package" || exit 1
  expect_text "$version" "$(field Version)" "$arch Version" || exit 1
  expect_text "$arch" "$(field Architecture)" "$arch Architecture" || exit 1
  expect_text "libc6 (>= $glibc)" "$(field Depends)" "$arch Depends" || exit 1
  expect_text ca-certificates "$(field Recommends)" "$arch Recommends" || exit 1
  dpkg-deb -e "$deb" "$tmp/$arch.control"
  cmp -s "$source/packaging/postrm" "$tmp/$arch.control/postrm" || fail "$arch postrm differs from packaging/postrm"
  expect_text "$(package_listing release deb)" "$(dpkg-deb --fsys-tarfile "$deb" | tar -tv | tar_listing)" \
    "$arch .deb contents" || exit 1

  # Debian's checker finds no error and no warning (where it is installed).
  if command -v lintian >/dev/null; then
    lintian --fail-on error,warning "$deb" >"$tmp/$arch.lintian" 2>&1 \
      || { grep -v '^running with root privileges' "$tmp/$arch.lintian"; fail "lintian failed on $deb_name"; }
  else
    not_run "$arch: lintian (package lintian is not installed)"
  fi

  # The .rpm: architecture, requirements (nothing beyond glibc 2.28, no
  # OpenSSL, no zlib), files, and the same binary.
  expect_text "$rpm_arch" "$(rpm -qp --qf '%{ARCH}' "$rpm")" "$arch rpm arch" || exit 1
  expect_text "MIT AND Apache-2.0 AND Zlib" "$(rpm -qp --qf '%{LICENSE}' "$rpm")" "$arch rpm licence" || exit 1
  requires=$(rpm -qpR "$rpm")
  bad=$(grep -iE 'ssl|crypto|libz|stdc\+\+|gcc_s' <<<"$requires" || true)
  [[ -z "$bad" ]] || fail "$arch rpm requires $(tr '\n' ' ' <<<"$bad")"
  while read -r v; do
    [[ "$(printf '%s\n' "$v" 2.28 | sort -V | tail -n 1)" == 2.28 ]] || fail "$arch rpm requires GLIBC_$v"
  done < <(grep -oE 'GLIBC_[0-9.]+' <<<"$requires" | sed 's/^GLIBC_//')
  expect_text "$(package_listing release rpm)" "$(rpm_listing "$rpm")" "$arch .rpm contents" || exit 1
  expect_text "$(package_files release rpm | awk -F'\t' '$3 == "%license" { print $1 }')" \
    "$(rpm -qpL "$rpm" | LC_ALL=C sort)" "$arch .rpm licence files" || exit 1
  mkdir "$tmp/$arch.rpm"
  (cd "$tmp/$arch.rpm" && rpm2cpio "$rpm" | cpio -idm --quiet)
  cmp -s "$tmp/$arch.deb/usr/bin/morvik" "$tmp/$arch.rpm/usr/bin/morvik" || fail "$arch: the .rpm's binary differs from the .deb's"

  # The tarball: one folder, owned by root, the tree for /usr/local.
  top=${tar_name%.tar.gz}
  expect_text "$(package_listing release tar "/$top")" "$(tar -tvzf "$tarball" | tar_listing)" \
    "$arch tarball contents" || exit 1
  [[ -z "$(tar -tvzf "$tarball" | awk '$2 != "0/0"')" ]] || fail "$arch tarball has files not owned by 0/0"
  mkdir "$tmp/$arch.tar"
  tar -xzf "$tarball" -C "$tmp/$arch.tar"
  cmp -s "$tmp/$arch.deb/usr/bin/morvik" "$tmp/$arch.tar/$top/bin/morvik" || fail "$arch: the tarball's binary differs from the .deb's"
  grep -qE "^  exec \"[$][$]0\"' /usr/local/bin/morvik\$" "$tmp/$arch.tar/$top/lib/systemd/system/morvik.service" \
    || fail "$arch tarball's unit does not start /usr/local/bin/morvik"

  # The unpacked tool runs: directly, or through the emulator with the
  # release's sysroot as its library root.
  qemu=
  if [[ -n "$(target_field "$arch" qemu)" ]]; then
    sysroot=$(release_sysroot "$source" "$arch")
    if ! qemu=$(release_qemu "$arch") || [[ ! -d "$sysroot" ]]; then
      not_run "$arch: the unpacked tool ($(target_field "$arch" qemu)(-static) or the sysroot is missing)"
      echo "PASS: $arch packages, GLIBC_$glibc"
      continue
    fi
    mv "$tmp/$arch.deb/usr/bin/morvik" "$tmp/$arch.deb/usr/bin/morvik.$arch"
    printf '#!/bin/sh\nexec %q -L %q %q "$@"\n' "$qemu" "$sysroot" \
      "$tmp/$arch.deb/usr/bin/morvik.$arch" >"$tmp/$arch.deb/usr/bin/morvik"
    chmod +x "$tmp/$arch.deb/usr/bin/morvik"
  fi
  check_unpacked "$tmp/$arch.deb" "$source" "$version" "$token"
  echo "PASS: $arch packages, GLIBC_$glibc, runs${qemu:+ under ${qemu##*/}}"
done
end_checks
