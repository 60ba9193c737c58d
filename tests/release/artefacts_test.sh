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
# shellcheck source=tests/release/common.sh
. "$(dirname "$0")/common.sh"
release_require "$source"
token=$(release_token "$source")
require dpkg-deb:dpkg rpm:rpm rpm2cpio:rpm2cpio cpio:cpio readelf:binutils sha256sum:coreutils

dir=$source/build/release
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The ten files, and checksums that verify.
want_names=()
for arch in "${release_arches[@]}"; do
  release_facts "$arch"
  want_names+=("$deb_name" "$rpm_name" "$tar_name")
done
expect_same "files in build/release" "$(printf '%s\n' "${want_names[@]}" SHA256SUMS | sort)" \
  "$(cd "$dir" && find . -mindepth 1 -printf '%P\n' | sort)"
expect_same "files in SHA256SUMS" "$(printf '%s\n' "${want_names[@]}" | sort)" \
  "$(awk '{ print $2 }' "$dir/SHA256SUMS")"
(cd "$dir" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not verify"

# check_binary FILE ARCH: the release binary's machine and needs; prints its
# highest GLIBC_ version.
check_binary() {
  local file=$1 arch=$2
  [[ "$(readelf -h "$file" | sed -n 's/^ *Machine: *//p')" == "$elf_machine" ]] \
    || fail "$arch binary is not for $elf_machine"
  if [[ "$arch" == armhf ]]; then
    readelf -h "$file" | grep -q 'hard-float ABI' || fail "armhf binary is not hard-float"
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

for arch in "${release_arches[@]}"; do
  release_facts "$arch"
  deb=$dir/$deb_name rpm=$dir/$rpm_name tarball=$dir/$tar_name

  # The .deb: fields, maintainer script, files, and the binary's needs.
  dpkg-deb -x "$deb" "$tmp/$arch.deb"
  glibc=$(check_binary "$tmp/$arch.deb/usr/bin/morvik" "$arch")
  field() { dpkg-deb -f "$deb" "$1"; }
  expect_same "$arch Package" morvik "$(field Package)"
  expect_same "$arch Version" "$version" "$(field Version)"
  expect_same "$arch Architecture" "$arch" "$(field Architecture)"
  expect_same "$arch Depends" "libc6 (>= $glibc)" "$(field Depends)"
  expect_same "$arch Recommends" ca-certificates "$(field Recommends)"
  dpkg-deb -e "$deb" "$tmp/$arch.control"
  cmp -s "$source/packaging/postrm" "$tmp/$arch.control/postrm" || fail "$arch postrm differs from packaging/postrm"
  expect_same "$arch .deb contents" "$(package_files "$source")" \
    "$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's/^\.//' | sort)"

  # Debian's checker finds no error and no warning (where it is installed).
  if command -v lintian >/dev/null; then
    lintian --fail-on error,warning "$deb" >"$tmp/$arch.lintian" 2>&1 \
      || { grep -v '^running with root privileges' "$tmp/$arch.lintian"; fail "lintian failed on $deb_name"; }
  else
    echo "$arch: lintian not run (package lintian is not installed)"
  fi

  # The .rpm: architecture, requirements (nothing beyond glibc 2.28, no
  # OpenSSL, no zlib), files, and the same binary.
  expect_same "$arch rpm arch" "$rpm_arch" "$(rpm -qp --qf '%{ARCH}' "$rpm")"
  expect_same "$arch rpm licence" "MIT AND Apache-2.0 AND Zlib" "$(rpm -qp --qf '%{LICENSE}' "$rpm")"
  requires=$(rpm -qpR "$rpm")
  bad=$(grep -iE 'ssl|crypto|libz|stdc\+\+|gcc_s' <<<"$requires" || true)
  [[ -z "$bad" ]] || fail "$arch rpm requires $(tr '\n' ' ' <<<"$bad")"
  while read -r v; do
    [[ "$(printf '%s\n' "$v" 2.28 | sort -V | tail -n 1)" == 2.28 ]] || fail "$arch rpm requires GLIBC_$v"
  done < <(grep -oE 'GLIBC_[0-9.]+' <<<"$requires" | sed 's/^GLIBC_//')
  expect_same "$arch .rpm contents" \
    "$({ package_files "$source"; echo /usr/share/doc/morvik/LICENSE.OpenSSL; } | sort)" \
    "$(rpm -qp --qf '[%{FILEMODES:perms} %{FILENAMES}\n]' "$rpm" | grep -v '^d' | cut -d' ' -f2 | sort)"
  mkdir "$tmp/$arch.rpm"
  (cd "$tmp/$arch.rpm" && rpm2cpio "$rpm" | cpio -idm --quiet)
  cmp -s "$tmp/$arch.deb/usr/bin/morvik" "$tmp/$arch.rpm/usr/bin/morvik" || fail "$arch: the .rpm's binary differs from the .deb's"

  # The tarball: one folder, owned by root, the tree for /usr/local.
  top=morvik-$version-linux-$arch
  expect_same "$arch tarball contents" \
    "$(printf '%s\n' bin/morvik lib/systemd/system/morvik.service share/doc/morvik/README.md \
         share/doc/morvik/changelog.gz share/doc/morvik/copyright share/doc/morvik/LICENSE.OpenSSL \
         share/man/man1/morvik.1.gz | sed "s|^|$top/|" | sort)" \
    "$(tar -tzf "$tarball" | grep -v '/$' | sort)"
  [[ -z "$(tar -tvzf "$tarball" | awk '$2 != "0/0"')" ]] || fail "$arch tarball has files not owned by 0/0"
  mkdir "$tmp/$arch.tar"
  tar -xzf "$tarball" -C "$tmp/$arch.tar"
  cmp -s "$tmp/$arch.deb/usr/bin/morvik" "$tmp/$arch.tar/$top/bin/morvik" || fail "$arch: the tarball's binary differs from the .deb's"
  grep -qx 'ExecStart=/usr/local/bin/morvik' "$tmp/$arch.tar/$top/lib/systemd/system/morvik.service" \
    || fail "$arch tarball's unit does not start /usr/local/bin/morvik"

  # The unpacked tool runs: directly, or through the emulator with the
  # release's sysroot as its library root.
  if [[ -n "$qemu" ]]; then
    sysroot=$(release_sysroot "$source" "$arch")
    if ! command -v "$qemu" >/dev/null || [[ ! -d "$sysroot" ]]; then
      echo "$arch: not run ($qemu or the sysroot is missing)"
      echo "PASS: $arch packages, GLIBC_$glibc"
      continue
    fi
    mv "$tmp/$arch.deb/usr/bin/morvik" "$tmp/$arch.deb/usr/bin/morvik.$arch"
    printf '#!/bin/sh\nexec %q -L %q %q "$@"\n' "$(command -v "$qemu")" "$sysroot" \
      "$tmp/$arch.deb/usr/bin/morvik.$arch" >"$tmp/$arch.deb/usr/bin/morvik"
    chmod +x "$tmp/$arch.deb/usr/bin/morvik"
  fi
  check_unpacked "$tmp/$arch.deb" "$source" "$version" "$token"
  echo "PASS: $arch packages, GLIBC_$glibc, runs${qemu:+ under $qemu}"
done
