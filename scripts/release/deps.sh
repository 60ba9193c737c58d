# shellcheck shell=bash
# Sourced by scripts/release/build.sh, after scripts/lib.sh,
# scripts/release/archive.sh and scripts/release/tables.sh: each
# architecture's sysroot and its static OpenSSL and zlib, made once and kept
# in the cache, keyed by the versions used, the architecture's row of
# packaging/targets.tsv and a digest of the recipe that made them (the
# functions below), so a change of either makes them anew.
#
#   CACHE/archive/FILE                        files fetched from the archive
#   CACHE/sysroot/bullseye-VERSIONS-ARCH-KEY/ the unpacked bullseye packages
#   CACHE/openssl/VERSION-ARCH-KEY/           include/, lib/ (static)
#   CACHE/zlib/VERSION-ARCH-KEY/              include/, lib/ (static)
#
# CACHE is ${MORVIK_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/morvik}/release.
# What the build uses:
#   deps_ensure ARCH           prints the sysroot, the OpenSSL folder and the
#                              zlib folder of ARCH, one a line, making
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
    printf 'exec clang --target=%s --sysroot=%q' "$(target_field "$arch" triple)" "$sysroot"
    printf ' %q' ${flags[@]+"${flags[@]}"} -fPIC -ffunction-sections -fdata-sections \
      "-ffile-prefix-map=$dir=." "-ffile-prefix-map=$sysroot=/sysroot"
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
     CC=./morvik-cc AR=llvm-ar RANLIB=llvm-ranlib CFLAGS=-O2 ./configure --static --prefix=/usr >../configure.log 2>&1 &&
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
     CC=./morvik-cc AR=llvm-ar RANLIB=llvm-ranlib ./Configure "$(target_field "$arch" openssl)" \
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
    key=$({ echo "$sysroot"; declare -f "make_$lib"; deps_pins "$(deps_source_suite "$lib")" source "$lib"; } | deps_digest)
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
