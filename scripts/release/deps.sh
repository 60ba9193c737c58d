# shellcheck shell=bash
# Sourced by scripts/release/build.sh, after scripts/lib.sh,
# scripts/release/archive.sh and scripts/release/tables.sh: the toolchain
# that builds the release (Debian 12's clang and lld, whatever the build
# machine runs), each architecture's sysroot and its static OpenSSL and
# zlib, made once and kept in the cache, keyed by the versions used, the
# architecture's row of packaging/targets.tsv, the toolchain that compiles
# them and a digest of the recipe that made them (the functions below), so
# a change of any makes them anew.
#
#   CACHE/archive/FILE                        files fetched from the archive
#   CACHE/toolchain/bookworm-clang-VERSION-amd64-KEY/
#                                             the unpacked bookworm packages
#                                             (usr/) and the programs the
#                                             build runs (bin/)
#   CACHE/sysroot/bullseye-VERSIONS-ARCH-KEY/ the unpacked bullseye packages
#   CACHE/openssl/VERSION-ARCH-KEY/           include/, lib/ (static)
#   CACHE/zlib/VERSION-ARCH-KEY/              include/, lib/ (static)
#
# CACHE is ${MORVIK_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/morvik}/release.
# What the build uses:
#   deps_ensure ARCH           prints the sysroot, the OpenSSL folder, the
#                              zlib folder of ARCH and the toolchain's
#                              folder, one a line, making
#                              whatever the cache lacks under its lock (run
#                              it in the script's own shell, not in $(...):
#                              its temporary folders are removed at exit)
#   deps_openssl_licence FILE  writes the carried OpenSSL's LICENSE.txt to FILE

deps_cache=${MORVIK_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/morvik}/release
deps_pins_file=$(dirname "${BASH_SOURCE[0]}")/pins
deps_jobs=$(nproc)

# deps_pins SUITE ARCH [PACKAGE]: the pin lines of one suite and architecture.
deps_pins() {
  awk -v s="$1" -v a="$2" -v p="${3:-}" '!/^#/ && $1 == s && $2 == a && (p == "" || $3 == p)' "$deps_pins_file"
}

# deps_source_suite PACKAGE: the suite of a pinned source package (trixie,
# or trixie-security for a security update).
deps_source_suite() {
  awk -v p="$1" '!/^#/ && $2 == "source" && $3 == p { print $1; exit }' "$deps_pins_file"
}

# deps_version PACKAGE: the pinned version of a trixie source package.
deps_version() { deps_pins "$(deps_source_suite "$1")" source "$1" | awk 'NR == 1 { print $4 }'; }

# deps_fetch SUITE ARCH [PACKAGE]: the pinned files in $deps_cache/archive. When
# one must be downloaded, the suite's current signed index is read too: a
# pinned file it lists must have the pinned digest there; one it no longer
# lists (superseded by a newer upload, kept in pool/ a while) is said so, and
# only its pinned digest accepts it.
deps_fetch() {
  local suite arch pkg version path sha missing=()
  mkdir -p "$deps_cache/archive"
  while read -r suite arch pkg version path sha; do
    archive_sha256_ok "$deps_cache/archive/$(basename "$path")" "$sha" || missing+=("$path $sha")
  done < <(deps_pins "$@")
  [[ ${#missing[@]} -gt 0 ]] || return 0

  local index listed tmp=
  if [[ "$2" == source ]]; then index=main/source/Sources; else index=main/binary-$2/Packages; fi
  temp_dir tmp release-index
  archive_index "$1" "$index" "$tmp"
  if [[ "$2" == source ]]; then
    # Directory: follows the checksums in a stanza: one stanza at a time.
    listed=$(awk -v RS= '{
        n = split($0, l, "\n"); d = ""; s = 0
        for (i = 1; i <= n; i++) if (l[i] ~ /^Directory: /) d = substr(l[i], 12)
        for (i = 1; i <= n; i++) {
          if (l[i] ~ /^Checksums-Sha256:/) { s = 1; continue }
          if (l[i] !~ /^ /) s = 0
          if (s) { split(l[i], f, " "); print d "/" f[3], f[1] }
        }
      }' "$tmp/$1.${index//\//.}")
  else
    listed=$(awk '/^Filename: / { f = $2 } /^SHA256: / { print f, $2 }' "$tmp/$1.${index//\//.}")
  fi
  rm -rf "$tmp"
  local entry indexed
  for entry in "${missing[@]}"; do
    path=${entry% *} sha=${entry#* }
    indexed=$(awk -v p="$path" '$1 == p { print $2; exit }' <<<"$listed")
    if [[ -z "$indexed" ]]; then
      echo "release: $1's index no longer lists $path; its pinned SHA-256 alone accepts it" >&2
    elif [[ "$indexed" != "$sha" ]]; then
      archive_die "$1's signed index gives $path another SHA-256 than the pins"
    fi
    archive_fetch "$1" "$path" "$sha" "$deps_cache/archive"
  done
}

deps_digest() { sha256sum | cut -c1-12; }

# The programs of the toolchain, as build.sh, pack.sh and the recipes below
# run them (TOOLCHAIN/bin/NAME): the compiler's and the packager of the
# .rpm, whose version and configuration the .rpm records.
deps_toolchain_programs=(clang clang++ ld.lld llvm-ar llvm-ranlib llvm-strip rpmbuild)

# make_toolchain OUT: unpacks the pinned bookworm packages into OUT/usr
# (and OUT/lib, for those that still install there) and writes OUT/bin/NAME
# for each program: it runs the unpacked one (from usr/lib/llvm-N/bin, else
# usr/bin) with the unpacked libraries first in the library path, rpm's
# configuration and helpers from OUT/usr/lib/rpm (RPM_CONFIGDIR) and the
# unpacked file type database (MAGIC). The compiler finds its headers and
# ld.lld beside itself.
make_toolchain() {
  local out=$1 path name llvm dir
  while read -r _ _ _ _ path _; do
    dpkg-deb -x "$deps_cache/archive/$(basename "$path")" "$out"
  done < <(deps_pins bookworm amd64)
  llvm=$(deps_toolchain_llvm)
  mkdir -p "$out/bin"
  for name in "${deps_toolchain_programs[@]}"; do
    dir=usr/lib/$llvm/bin
    [[ -x "$out/$dir/$name" ]] || dir=usr/bin
    [[ -x "$out/$dir/$name" ]] || archive_die "the toolchain has no $name"
    # shellcheck disable=SC2016  # expanded when the program runs
    {
      echo '#!/bin/sh'
      echo 'here=$(dirname "$(readlink -f "$0")")/..'
      echo 'LD_LIBRARY_PATH=$here/usr/lib/x86_64-linux-gnu:$here/lib/x86_64-linux-gnu${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}'
      echo 'RPM_CONFIGDIR=$here/usr/lib/rpm MAGIC=$here/usr/lib/file/magic.mgc'
      echo 'export LD_LIBRARY_PATH RPM_CONFIGDIR MAGIC'
      printf 'exec "$here/%s/%s" "$@"\n' "$dir" "$name"
    } >"$out/bin/$name"
    chmod +x "$out/bin/$name"
  done
  "$out/bin/clang" --version >/dev/null || archive_die "the toolchain's clang does not run here"
  "$out/bin/rpmbuild" --version >/dev/null || archive_die "the toolchain's rpmbuild does not run here"
}

# deps_toolchain_llvm: the folder of the pinned clang under usr/lib
# (llvm-14 for clang-14).
deps_toolchain_llvm() {
  deps_pins bookworm amd64 | awk '$3 ~ /^clang-[0-9]+$/ { sub(/^clang-/, "llvm-", $3); print $3; exit }'
}

# deps_toolchain: sets deps_tc to the toolchain's folder, making it when
# the cache lacks it (under the caller's lock). Its key is the recipe and
# every pinned package it is made of.
deps_toolchain() {
  local version key
  version=$(deps_pins bookworm amd64 | awk '$3 ~ /^clang-[0-9]+$/ { v = $4; sub(/^[0-9]+:/, "", v); print v; exit }')
  [[ -n "$version" ]] || archive_die "no bookworm clang in the pins"
  key=$({ declare -f make_toolchain deps_toolchain_llvm; echo "${deps_toolchain_programs[*]}"; deps_pins bookworm amd64; } |
    deps_digest)
  deps_tc=$deps_cache/toolchain/bookworm-clang-$version-amd64-$key
  [[ -d "$deps_tc" ]] && return 0
  deps_fetch bookworm amd64
  echo "release: unpacking the toolchain (clang $version)" >&2
  rm -rf "$deps_tc.work"; mkdir -p "$deps_tc.work"
  make_toolchain "$deps_tc.work"
  mv "$deps_tc.work" "$deps_tc"
}

# make_sysroot ARCH OUT: unpacks the pinned bullseye packages into OUT.
make_sysroot() {
  local arch=$1 out=$2 path multiarch
  multiarch=$(target_field "$arch" multiarch)
  while read -r _ _ _ _ path _; do
    dpkg-deb -x "$deps_cache/archive/$(basename "$path")" "$out"
  done < <(deps_pins bullseye "$arch")
  # The packages' absolute links (libm.so -> /lib/...) made relative, so
  # they point into the sysroot and not at the host.
  local link dest rel
  while IFS= read -r -d '' link; do
    dest=$(readlink "$link")
    [[ "$dest" == /* ]] || continue
    rel=$(realpath -m --relative-to="$(dirname "$link")" "$out$dest")
    ln -sfn "$rel" "$link"
  done < <(find "$out" -type l -print0)
  # libstdc++ 10 was configured on glibc 2.31 and so uses
  # pthread_cond_clockwait, pthread_mutex_clocklock and
  # pthread_rwlock_clock*lock (glibc 2.30) in its inline code. Without them
  # it falls back to the CLOCK_REALTIME waits of glibc 2.28 and older, as
  # libstdc++ itself does on such systems.
  local config=$out/usr/include/$multiarch/c++/10/bits/c++config.h
  [[ -f "$config" ]] || archive_die "no $config"
  sed -i -E 's@^#define (_GLIBCXX_USE_PTHREAD_(COND_CLOCKWAIT|MUTEX_CLOCKLOCK|RWLOCK_CLOCKLOCK)) 1$@/* \1: glibc 2.30, left out */@' "$config"
  if grep -qE '^#define _GLIBCXX_USE_PTHREAD_(COND_CLOCKWAIT|MUTEX_CLOCKLOCK|RWLOCK_CLOCKLOCK)' "$config"; then
    archive_die "could not edit $config"
  fi
}

# deps_cc DIR ARCH SYSROOT: writes DIR/morvik-cc, the C compiler for the
# dependencies, so that their recorded build flags name no folder of this
# machine.
deps_cc() {
  local dir=$1 arch=$2 sysroot=$3 flags
  read -r -a flags <<<"$(target_field "$arch" flags)"
  {
    echo '#!/bin/sh'
    printf 'exec %q --target=%s --sysroot=%q' "$deps_tc/bin/clang" "$(target_field "$arch" triple)" "$sysroot"
    printf ' %q' ${flags[@]+"${flags[@]}"} -fPIC -ffunction-sections -fdata-sections \
      "-ffile-prefix-map=$dir=." "-ffile-prefix-map=$sysroot=/sysroot" "-ffile-prefix-map=$deps_tc/usr=/usr"
    echo ' "$@"'
  } >"$dir/morvik-cc"
  chmod +x "$dir/morvik-cc"
}

# deps_unpack PACKAGE DIR: the pinned trixie source package, unpacked with
# Debian's patches into DIR/src; SOURCE_DATE_EPOCH set from its changelog.
deps_unpack() {
  local pkg=$1 dir=$2 dsc
  dsc=$(deps_pins "$(deps_source_suite "$pkg")" source "$pkg" | awk '$5 ~ /\.dsc$/ { print $5 }')
  # Every file was checked against its pinned digest; the .dsc's own
  # signature is that of the uploader, whose keys are not on this machine.
  dpkg-source --no-check -x "$deps_cache/archive/$(basename "$dsc")" "$dir/src" >"$dir/unpack.log" 2>&1 \
    || { cat "$dir/unpack.log" >&2; archive_die "could not unpack $pkg"; }
  SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$dir/src/debian/changelog" -STimestamp)
  export SOURCE_DATE_EPOCH
}

# make_zlib OUT ARCH SYSROOT: the static zlib for ARCH.
make_zlib() {
  local out=$1 arch=$2 work=$1.work
  rm -rf "$work"; mkdir -p "$work"
  deps_unpack zlib "$work"
  deps_cc "$work/src" "$arch" "$3"
  (cd "$work/src" &&
     CC=./morvik-cc AR=$deps_tc/bin/llvm-ar RANLIB=$deps_tc/bin/llvm-ranlib CFLAGS=-O2 ./configure --static \
       --prefix=/usr >../configure.log 2>&1 &&
     make -j"$deps_jobs" libz.a >../make.log 2>&1) \
    || { tail -n 30 "$work"/*.log >&2; archive_die "zlib did not build for $arch"; }
  mkdir -p "$out/include" "$out/lib"
  cp "$work/src/zlib.h" "$work/src/zconf.h" "$out/include/"
  cp "$work/src/libz.a" "$out/lib/"
  rm -rf "$work"
}

# make_openssl OUT ARCH SYSROOT: the static OpenSSL libraries for ARCH. Its own folders (OPENSSLDIR, ENGINESDIR, MODULESDIR) lie
# under /usr/lib/morvik/openssl, which nothing creates: it reads no
# configuration file, trust store, engine or module of the host by itself,
# and loads no code at run time (no-dso, no-module, no-engine); the tool
# names the trust store and configuration file it uses.
make_openssl() {
  local out=$1 arch=$2 work=$1.work
  rm -rf "$work"; mkdir -p "$work"
  deps_unpack openssl "$work"
  deps_cc "$work/src" "$arch" "$3"
  (cd "$work/src" &&
     CC=./morvik-cc AR=$deps_tc/bin/llvm-ar RANLIB=$deps_tc/bin/llvm-ranlib ./Configure "$(target_field "$arch" openssl)" \
       --prefix=/usr/lib/morvik/openssl --openssldir=/usr/lib/morvik/openssl --libdir=lib \
       no-shared no-tests no-docs no-apps no-dso no-module no-engine no-afalgeng no-legacy \
       >../configure.log 2>&1 &&
     make -j"$deps_jobs" build_libs >../make.log 2>&1) \
    || { tail -n 30 "$work"/*.log >&2; archive_die "OpenSSL did not build for $arch"; }
  mkdir -p "$out/include" "$out/lib"
  cp -r "$work/src/include/openssl" "$out/include/"
  cp "$work/src/libssl.a" "$work/src/libcrypto.a" "$out/lib/"
  rm -rf "$work"
}

deps_ensure() {
  local arch=$1 row
  row=$(target_row "$arch") || archive_die "unknown architecture $arch (packaging/targets.tsv)"
  mkdir -p "$deps_cache"
  # One build at a time makes or reads a dependency; a second one waits and
  # then finds it made.
  exec 9>"$deps_cache/lock"
  flock 9
  deps_toolchain
  local recipe glibc gcc key sysroot
  recipe=$(declare -f deps_cc deps_unpack make_sysroot | deps_digest)
  glibc=$(deps_pins bullseye "$arch" libc6 | awk '{ print $4 }')
  gcc=$(deps_pins bullseye "$arch" libstdc++-10-dev | awk '{ print $4 }')
  key=$({ echo "$recipe"; echo "$row"; deps_pins bullseye "$arch"; } | deps_digest)
  sysroot=$deps_cache/sysroot/bullseye-glibc-$glibc-gcc-$gcc-$arch-$key
  if [[ ! -d "$sysroot" ]]; then
    deps_fetch bullseye "$arch"
    echo "release: making the $arch sysroot" >&2
    rm -rf "$sysroot.work"; mkdir -p "$sysroot.work"
    make_sysroot "$arch" "$sysroot.work"
    mv "$sysroot.work" "$sysroot"
  fi
  echo "$sysroot"
  local lib version dir
  for lib in openssl zlib; do
    version=$(deps_version "$lib")
    # The toolchain's folder names its clang and the key of its packages.
    key=$({ echo "$sysroot"; echo "$deps_tc"; declare -f "make_$lib"; deps_pins "$(deps_source_suite "$lib")" source "$lib"; } |
      deps_digest)
    dir=$deps_cache/$lib/${version//[:~]/_}-$arch-$key
    if [[ ! -d "$dir" ]]; then
      deps_fetch "$(deps_source_suite "$lib")" source "$lib"
      echo "release: building $lib $version for $arch" >&2
      rm -rf "$dir.tmp"
      ( make_"$lib" "$dir.tmp" "$arch" "$sysroot" ) >&2
      mv "$dir.tmp" "$dir"
    fi
    echo "$dir"
  done
  echo "$deps_tc"
  exec 9>&-
}

deps_openssl_licence() {
  local suite orig
  suite=$(deps_source_suite openssl)
  deps_fetch "$suite" source openssl
  orig=$(deps_pins "$suite" source openssl | awk '$5 ~ /\.orig\.tar\.gz$/ { print $5 }')
  tar -xzOf "$deps_cache/archive/$(basename "$orig")" --wildcards '*/LICENSE.txt' >"$1.part" \
    || archive_die "no LICENSE.txt in $(basename "$orig")"
  mv "$1.part" "$1"
}
