# shellcheck shell=bash
# shellcheck disable=SC2154  # shares its variables with build.sh
# Sourced by scripts/release/build.sh: one architecture's .deb, .rpm and
# .tar.gz from its staged install tree, each the same from build to build
# (the time stamps are SOURCE_DATE_EPOCH, the owner root, the order sorted).
# Uses arch, rpm_arch, version, source_dir, openssl_licence and
# SOURCE_DATE_EPOCH.

pack_summary="reset and verify a VPN connection made with nordvpn"
pack_contact="The morvik developers <morvik@example.org>"
# The description's body, as cmake/packaging.cmake has it.
pack_description() {
  sed -n '/^set(CPACK_PACKAGE_DESCRIPTION$/,/")$/p' "$source_dir/cmake/packaging.cmake" |
    sed -e '1d' -e 's/^"//' -e 's/")$//'
}

# pack_glibc BINARY: the highest GLIBC_ version that BINARY requires.
pack_glibc() {
  readelf -V -W "$1" | grep -o 'GLIBC_[0-9][0-9.]*' | sed 's/^GLIBC_//' | sort -V | tail -n 1
}

# pack_normalise TREE: owner-independent modes, every time stamp the commit's.
pack_normalise() {
  local tree=$1
  find "$tree" -type d -exec chmod 0755 {} +
  find "$tree" -type f -exec chmod 0644 {} +
  find "$tree" -type f -path '*/bin/*' -exec chmod 0755 {} +
  find "$tree" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

# pack_deb STAGE OUT: OUT/morvik_VERSION_ARCH.deb. dpkg-shlibdeps knows only
# the host's libraries, so the C library's version comes from the binary:
# every library it needs is part of libc6.
pack_deb() {
  local stage=$1 out=$2
  local root=$stage.deb
  rm -rf "$root"
  cp -a "$stage" "$root"
  mkdir -p "$root/DEBIAN"
  install -m 0755 "$source_dir/packaging/postrm" "$root/DEBIAN/postrm"
  local glibc size
  glibc=$(pack_glibc "$root/usr/bin/morvik")
  [[ -n "$glibc" ]] || archive_die "no GLIBC_ version in the $arch binary"
  size=$(find "$root/usr" -type f -printf '%s\n' | awk '{ k += int(($1 + 1023) / 1024) } END { print k }')
  {
    echo "Package: morvik"
    echo "Version: $version"
    echo "Architecture: $arch"
    echo "Maintainer: $pack_contact"
    echo "Installed-Size: $size"
    echo "Depends: libc6 (>= $glibc)"
    echo "Recommends: ca-certificates"
    echo "Section: utils"
    echo "Priority: optional"
    echo "Description: $pack_summary"
    pack_description | sed -e 's/^$/./' -e 's/^/ /'
  } >"$root/DEBIAN/control"
  (cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum >DEBIAN/md5sums)
  pack_normalise "$root"
  chmod 0755 "$root/DEBIAN/postrm"
  dpkg-deb --root-owner-group -Zxz -z9 --build "$root" "$out/morvik_${version}_${arch}.deb" >/dev/null
  rm -rf "$root"
}

# pack_rpm STAGE OUT WORK: OUT/morvik-VERSION-1.RPM_ARCH.rpm. rpmbuild's own
# generator finds what the binary requires; nothing is stripped or
# compressed there (the binary is stripped already, for its architecture).
pack_rpm() {
  local stage=$1 out=$2 work=$3
  rm -rf "$work"
  mkdir -p "$work/SPECS" "$work/stage"
  cp -a "$stage/." "$work/stage/"
  cp "$openssl_licence" "$work/stage/usr/share/doc/morvik/LICENSE.OpenSSL"
  pack_normalise "$work/stage"
  {
    echo "Name: morvik"
    echo "Version: $version"
    echo "Release: 1"
    echo "Summary: Reset and verify a VPN connection made with nordvpn"
    # The binary carries OpenSSL and zlib.
    echo "License: MIT AND Apache-2.0 AND Zlib"
    echo "Group: Applications/System"
    echo "Vendor: The morvik developers"
    echo "Packager: $pack_contact"
    echo
    echo "%description"
    pack_description
    echo
    echo "%install"
    echo "cp -a %{morvik_stage}/. %{buildroot}/"
    echo
    echo "%postun"
    cat "$source_dir/packaging/postun.rpm"
    echo
    echo "%files"
    echo "%defattr(-,root,root,-)"
    echo "/usr/bin/morvik"
    echo "/usr/lib/systemd/system/morvik.service"
    echo "/usr/share/man/man1/morvik.1.gz"
    echo "%dir /usr/share/doc/morvik"
    echo "%doc /usr/share/doc/morvik/README.md"
    echo "%doc /usr/share/doc/morvik/changelog.gz"
    echo "%license /usr/share/doc/morvik/copyright"
    echo "%license /usr/share/doc/morvik/LICENSE.OpenSSL"
    echo
    echo "%changelog"
    cat "$source_dir/packaging/changelog.rpm"
  } >"$work/SPECS/morvik.spec"
  rpmbuild -bb --target "$rpm_arch-linux" \
    --define "_topdir $work" --define "morvik_stage $work/stage" \
    --define "_buildhost reproducible" \
    --define "use_source_date_epoch_as_buildtime 1" \
    --define "clamp_mtime_to_source_date_epoch 1" \
    --define "source_date_epoch_from_changelog 0" \
    --define "_binary_payload w9.xzdio" \
    --define "__os_install_post %{nil}" --define "debug_package %{nil}" \
    --define "_build_id_links none" \
    "$work/SPECS/morvik.spec" >"$work/rpmbuild.log" 2>&1 \
    || { cat "$work/rpmbuild.log" >&2; archive_die "rpmbuild failed for $arch"; }
  cp "$work/RPMS/$rpm_arch/morvik-$version-1.$rpm_arch.rpm" "$out/"
}

# pack_tar TREE OUT: OUT/morvik-VERSION-linux-ARCH.tar.gz, the tree (made
# for the prefix /usr/local) under one folder of that name.
pack_tar() {
  local tree=$1 out=$2
  local name=morvik-$version-linux-$arch
  local dir
  dir=$(dirname "$tree")/$name
  rm -rf "$dir"
  cp -a "$tree" "$dir"
  cp "$openssl_licence" "$dir/share/doc/morvik/LICENSE.OpenSSL"
  pack_normalise "$dir"
  tar -C "$(dirname "$dir")" --sort=name --format=gnu --owner=0 --group=0 --numeric-owner \
    --mtime="@$SOURCE_DATE_EPOCH" -cf - "$name" | gzip -9 -n >"$out/$name.tar.gz"
  rm -rf "$dir"
}
