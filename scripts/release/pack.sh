#!/usr/bin/env bash
# pack.sh BUILD_DIR OUT_DIR [deb] [rpm]: the one packager of the project.
#
# Run, it makes the packages of make package: the build BUILD_DIR, built
# against this system's libraries, installed (cmake --install --prefix /usr
# --strip) into a temporary stage and packed into OUT_DIR as the system's
# .deb and .rpm (both unless named; the .rpm only where rpmbuild is
# installed, package rpm). Sourced (by scripts/release/build.sh, after
# scripts/lib.sh and scripts/release/tables.sh), it gives the functions that
# pack make release's staged trees as well:
#
#   pack_version                 prints the project's version (CMakeLists.txt)
#   pack_name FLAVOUR KIND ARCH  prints a package's file name: FLAVOUR system
#                                or release, KIND deb, rpm or tar, ARCH the
#                                package's own (Debian's for deb and tar,
#                                rpm's for rpm)
#   pack_deb FLAVOUR ARCH STAGE OUT [LICENCE]
#   pack_rpm FLAVOUR ARCH STAGE OUT [LICENCE]
#                                the .deb and the .rpm of Debian architecture
#                                ARCH from STAGE (installed with the prefix
#                                /usr) into the folder OUT; the .rpm with
#                                PACK_RPMBUILD when set (the release's
#                                pinned rpmbuild), else rpmbuild
#   pack_tar ARCH TREE OUT LICENCE
#                                the release's tarball of TREE (installed with
#                                the prefix /usr/local, TREE that prefix)
#
# Every package's fields come from packaging/control, its files from
# packaging/files.tsv (the stage must hold exactly the rows that cmake
# --install makes); LICENCE is the carried OpenSSL's LICENSE.txt, for the
# packages whose rows name it. Each package is the same from build to build:
# the time stamps are SOURCE_DATE_EPOCH (which the caller sets), the owner
# root, the order sorted.

# pack_version: the project's version.
pack_version() {
  local version
  version=$(sed -n 's/^project(morvik VERSION \([0-9.]*\) .*/\1/p' "$MORVIK_SOURCE_DIR/CMakeLists.txt")
  [[ -n "$version" ]] || { echo "no version in CMakeLists.txt" >&2; return 1; }
  echo "$version"
}

# The release's packages carry their own OpenSSL and zlib and need only
# glibc 2.28: their names say so, and never match the system's.
pack_name() {
  local name version
  name=$(package_field Package) version=$(pack_version)
  [[ $1 == release ]] && name+=-portable
  case $2 in
    deb) echo "${name}_${version}_$3.deb" ;;
    rpm) echo "$name-$version-$(package_field Release).$3.rpm" ;;
    tar) echo "$(package_field Package)-$version-linux-$3.tar.gz" ;;
  esac
}

pack_die() { echo "pack: $*" >&2; exit 1; }

# pack_glibc BINARY: the highest GLIBC_ version that BINARY requires.
pack_glibc() {
  readelf -V -W "$1" | grep -o 'GLIBC_[0-9][0-9.]*' | sed 's/^GLIBC_//' | sort -V | tail -n 1
}

# pack_tree FLAVOUR KIND STAGE PREFIX LICENCE ROOT: ROOT made anew with the
# package's files from STAGE (the tree installed with PREFIX, STAGE/PREFIX
# its top) and LICENCE, each with its mode, every time stamp the commit's.
pack_tree() {
  local flavour=$1 kind=$2 stage=$3 prefix=$4 licence=$5 root=$6
  local want got path mode from
  want=$(package_files "$flavour" "$kind" "$prefix" | awk -F'\t' '$4 != "openssl-licence" { print $1 }')
  got=$(cd "$stage" && find . ! -type d -printf '/%P\n' | LC_ALL=C sort)
  [[ "$want" == "$got" ]] || {
    diff -u --label "packaging/files.tsv ($flavour $kind)" --label "installed" <(echo "$want") <(echo "$got") >&2
    pack_die "the installed files are not those of packaging/files.tsv"
  }
  rm -rf "$root"
  mkdir -p "$root"
  while IFS=$'\t' read -r path mode _ from; do
    mkdir -p "$root$(dirname "$path")"
    if [[ "$from" == openssl-licence ]]; then
      [[ -f "$licence" ]] || pack_die "no OpenSSL licence given for $path"
      cp "$licence" "$root$path"
    else
      cp -P "$stage$path" "$root$path"
    fi
    chmod "$mode" "$root$path"
  done < <(package_files "$flavour" "$kind" "$prefix")
  find "$root" -type d -exec chmod 0755 {} +
  find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

# pack_deb: the system's Depends is dpkg-shlibdeps' (the libraries the
# binary was linked against here); the release's binary needs only libc6,
# whose version comes from the binary, since dpkg-shlibdeps knows only the
# host's libraries.
pack_deb() {
  local flavour=$1 arch=$2 stage=$3 out=$4 licence=${5:-}
  local work='' root
  temp_dir work pack-deb
  root=$work/root
  pack_tree "$flavour" deb "$stage" /usr "$licence" "$root"
  local depends glibc size
  if [[ $flavour == system ]]; then
    mkdir "$work/debian"
    : >"$work/debian/control"
    depends=$(cd "$work" && dpkg-shlibdeps -O -e"root/usr/bin/morvik" 2>"$work/shlibdeps.log") \
      || { cat "$work/shlibdeps.log" >&2; pack_die "dpkg-shlibdeps failed"; }
    depends=${depends#shlibs:Depends=}
  else
    glibc=$(pack_glibc "$root/usr/bin/morvik")
    [[ -n "$glibc" ]] || pack_die "no GLIBC_ version in the $arch binary"
    depends="libc6 (>= $glibc)"
  fi
  size=$(find "$root/usr" -type f -printf '%s\n' | awk '{ k += int(($1 + 1023) / 1024) } END { print k }')
  mkdir -p "$root/DEBIAN"
  {
    echo "Package: $(package_field Package)"
    echo "Version: $(pack_version)"
    echo "Architecture: $arch"
    echo "Maintainer: $(package_field Maintainer)"
    echo "Installed-Size: $size"
    echo "Depends: $depends"
    echo "Recommends: $(package_field Recommends)"
    echo "Section: $(package_field Section)"
    echo "Priority: $(package_field Priority)"
    echo "Description: $(package_field Summary "$flavour")"
    package_field Description "$flavour" | sed -e 's/^$/./' -e 's/^/ /'
  } >"$root/DEBIAN/control"
  (cd "$root" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum >DEBIAN/md5sums)
  install -m 0755 "$MORVIK_SOURCE_DIR/packaging/postrm" "$root/DEBIAN/postrm"
  chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
  find "$root/DEBIAN" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  dpkg-deb --root-owner-group -Zxz -z9 --build "$root" "$out/$(pack_name "$flavour" deb "$arch")" >/dev/null
}

# pack_rpm: rpmbuild's own generator finds what the binary requires;
# nothing is stripped or compressed there (the binary is stripped already,
# for its architecture). The system's .rpm is for the machine's own
# architecture.
pack_rpm() {
  local flavour=$1 arch=$2 stage=$3 out=$4 licence=${5:-}
  local work='' rpm_arch name summary
  if [[ $flavour == system ]]; then rpm_arch=$(uname -m); else rpm_arch=$(target_field "$arch" rpm_arch); fi
  temp_dir work pack-rpm
  mkdir -p "$work/recipe"
  pack_tree "$flavour" rpm "$stage" /usr "$licence" "$work/stage"
  name=$(package_field Package)
  summary=$(package_field Summary "$flavour")
  {
    echo "Name: $name"
    echo "Version: $(pack_version)"
    echo "Release: $(package_field Release)"
    echo "Summary: ${summary^}"
    echo "License: $(package_field License "$flavour")"
    echo "Group: $(package_field Group)"
    echo "Vendor: $(package_field Vendor)"
    echo "Packager: $(package_field Maintainer)"
    echo
    echo "%description"
    package_field Description "$flavour"
    echo
    echo "%install"
    echo "cp -a %{morvik_stage}/. %{buildroot}/"
    echo
    echo "%postun"
    cat "$MORVIK_SOURCE_DIR/packaging/postun.rpm"
    echo
    echo "%files"
    echo "%defattr(-,root,root,-)"
    echo "%dir /usr/share/doc/$name"
    package_files "$flavour" rpm | awk -F'\t' '{ print ($3 == "-" ? "" : $3 " ") $1 }'
    echo
    echo "%changelog"
    cat "$MORVIK_SOURCE_DIR/packaging/changelog.rpm"
  } >"$work/recipe/$name.rpmbuild"
  "${PACK_RPMBUILD:-rpmbuild}" -bb --target "$rpm_arch-linux" \
    --define "_topdir $work" --define "morvik_stage $work/stage" \
    --define "_buildhost reproducible" \
    --define "use_source_date_epoch_as_buildtime 1" \
    --define "clamp_mtime_to_source_date_epoch 1" \
    --define "source_date_epoch_from_changelog 0" \
    --define "_binary_payload w9.xzdio" \
    --define "__os_install_post %{nil}" --define "debug_package %{nil}" \
    --define "_build_id_links none" \
    "$work/recipe/$name.rpmbuild" >"$work/rpmbuild.log" 2>&1 \
    || { cat "$work/rpmbuild.log" >&2; pack_die "rpmbuild failed for $rpm_arch"; }
  cp "$work/RPMS/$rpm_arch/$name-$(pack_version)-$(package_field Release).$rpm_arch.rpm" \
    "$out/$(pack_name "$flavour" rpm "$rpm_arch")"
}

# pack_tar: the tree under one folder named as the tarball.
pack_tar() {
  local arch=$1 tree=$2 out=$3 licence=$4
  local work='' name
  name=$(pack_name release tar "$arch")
  name=${name%.tar.gz}
  temp_dir work pack-tar
  pack_tree release tar "$tree" "" "$licence" "$work/$name"
  tar -C "$work" --sort=name --format=gnu --owner=0 --group=0 --numeric-owner \
    --mtime="@$SOURCE_DATE_EPOCH" -cf - "$name" | gzip -9 -n >"$out/$name.tar.gz"
}

# Run rather than sourced: the system's packages of a build tree.
if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
  set -euo pipefail
  export LC_ALL=C
  # shellcheck source=scripts/lib.sh
  . "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
  # shellcheck source=scripts/release/tables.sh
  . "$MORVIK_SOURCE_DIR/scripts/release/tables.sh"
  [[ $# -ge 2 ]] || { echo "usage: $0 BUILD_DIR OUT_DIR [deb] [rpm]"; exit 2; }
  build=$1 out=$2
  shift 2
  kinds=("$@")
  if [[ ${#kinds[@]} -eq 0 ]]; then
    kinds=(deb)
    if command -v rpmbuild >/dev/null; then
      kinds+=(rpm)
    else
      echo "pack: rpmbuild is not installed (package rpm): only the .deb"
    fi
  fi
  if [[ -z "${SOURCE_DATE_EPOCH:-}" ]]; then
    SOURCE_DATE_EPOCH=$(git -C "$MORVIK_SOURCE_DIR" log -1 --format=%ct 2>/dev/null || date +%s)
  fi
  export SOURCE_DATE_EPOCH
  work=
  temp_dir work pack-stage
  DESTDIR=$work/stage cmake --install "$build" --prefix /usr --strip >"$work/install.log" 2>&1 \
    || { cat "$work/install.log"; pack_die "cmake --install $build failed"; }
  mkdir -p "$out"
  for kind in "${kinds[@]}"; do
    case $kind in
      deb) pack_deb system "$(dpkg --print-architecture)" "$work/stage" "$out"
           echo "$out/$(pack_name system deb "$(dpkg --print-architecture)")" ;;
      rpm) pack_rpm system "$(dpkg --print-architecture)" "$work/stage" "$out"
           echo "$out/$(pack_name system rpm "$(uname -m)")" ;;
      *) pack_die "no package kind $kind (deb, rpm)" ;;
    esac
  done
fi
