#!/usr/bin/env bash
# build.sh [ARCH...]: the release (make release): for each release target
# of packaging/targets.tsv (or the ones named), the tool built against
# Debian 11's C library with a static OpenSSL and zlib by the pinned
# toolchain (Debian 12's clang and lld, on any amd64 build machine), packed
# as a .deb, an
# .rpm and a .tar.gz (scripts/release/pack.sh), and the SHA256SUMS of them
# all, in build/release/. Work goes to build/release-work/;
# the dependencies go to the cache (scripts/release/deps.sh), shared by every
# clone, under a lock. docs/release.md describes the whole.
#   MORVIK_CACHE          the cache's root (default $XDG_CACHE_HOME/morvik,
#                         else ~/.cache/morvik); the release's part is release/
#   MORVIK_LOOPBACK_PORT  the port of the loopback build (default 47631), for
#                         the release tests and the benchmark
set -euo pipefail
export LC_ALL=C
# shellcheck source=scripts/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
here=$MORVIK_SOURCE_DIR/scripts/release
source_dir=$MORVIK_SOURCE_DIR
# shellcheck source=scripts/release/archive.sh
. "$here/archive.sh"
# shellcheck source=scripts/release/tables.sh
. "$here/tables.sh"
# shellcheck source=scripts/release/deps.sh
. "$here/deps.sh"
# shellcheck source=scripts/release/pack.sh
. "$here/pack.sh"

jobs=$(nproc)
port=${MORVIK_LOOPBACK_PORT:-47631}
arches=("$@")
[[ ${#arches[@]} -gt 0 ]] || mapfile -t arches < <(target_arches)

[[ "$(uname -m)" == x86_64 ]] || archive_die "the release's toolchain runs on amd64 (x86_64) only, not on $(uname -m)"
for tool in gpgv curl dpkg-deb dpkg-source rpmbuild cmake ninja; do
  command -v "$tool" >/dev/null || archive_die "$tool is missing (scripts/ensure-deps.sh release installs it)"
done

# Every time stamp in the artefacts is the commit's.
SOURCE_DATE_EPOCH=$(git -C "$source_dir" log -1 --format=%ct) \
  || archive_die "$source_dir is not a git clone: the commit's time is the artefacts' time stamp"
export SOURCE_DATE_EPOCH
version=$(pack_version)

work=$source_dir/build/release-work
out=$source_dir/build/release
mkdir -p "$work"

# The Apache License's full text, from the carried OpenSSL's own source: the
# .rpm and the .tar.gz go to systems without Debian's common licences, so
# they carry it (as LICENSE.OpenSSL beside the copyright file).
openssl_licence=$work/LICENSE.OpenSSL
deps_openssl_licence "$openssl_licence"

for arch in "${arches[@]}"; do
  # Not in a subshell: what deps_ensure leaves for removal at exit is this
  # shell's.
  deps_ensure "$arch" >"$work/deps-$arch"
  { read -r sysroot; read -r openssl_dir; read -r zlib_dir; read -r toolchain; } <"$work/deps-$arch"

  echo "release: building morvik for $arch" >&2
  tree=$work/$arch
  rm -rf "$tree/stage-usr" "$tree/stage-local"
  # CMake keeps a tree's first compiler flags: a tree configured with other
  # inputs (another cache, another sysroot) is made anew.
  inputs="$(target_row "$arch") $sysroot $openssl_dir $zlib_dir $toolchain $port $source_dir"
  if [[ "$(cat "$tree/inputs" 2>/dev/null)" != "$inputs" ]]; then
    rm -rf "$tree/build"
    mkdir -p "$tree"
    printf '%s\n' "$inputs" >"$tree/inputs"
  fi
  cmake -S "$source_dir" -B "$tree/build" -G Ninja --log-level=WARNING \
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/release_toolchain.cmake" \
    -DMORVIK_RELEASE_ARCH="$arch" -DMORVIK_RELEASE_SYSROOT="$sysroot" -DMORVIK_RELEASE_TOOLCHAIN="$toolchain" \
    "-DMORVIK_RELEASE_PREFIX_MAP=-ffile-prefix-map=$source_dir=/usr/src/morvik-$version;-ffile-prefix-map=$sysroot=/sysroot;-ffile-prefix-map=$openssl_dir=/openssl;-ffile-prefix-map=$zlib_dir=/zlib;-ffile-prefix-map=$toolchain/usr=/usr" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVIK_BUILD_TESTS=OFF -DMORVIK_BUILD_BENCH=OFF \
    -DMORVIK_LOOPBACK_PORT="$port" \
    -DOPENSSL_USE_STATIC_LIBS=TRUE -DOPENSSL_ROOT_DIR="$openssl_dir" \
    -DOPENSSL_INCLUDE_DIR="$openssl_dir/include" \
    -DOPENSSL_SSL_LIBRARY="$openssl_dir/lib/libssl.a" -DOPENSSL_CRYPTO_LIBRARY="$openssl_dir/lib/libcrypto.a" \
    -DZLIB_INCLUDE_DIR="$zlib_dir/include" -DZLIB_LIBRARY="$zlib_dir/lib/libz.a" \
    -DCMAKE_FIND_ROOT_PATH="$openssl_dir;$zlib_dir" >/dev/null
  cmake --build "$tree/build" --target morvik morvik-loopback -- -j"$jobs" >"$tree/build.log" 2>&1 \
    || { tail -n 40 "$tree/build.log" >&2; archive_die "morvik did not build for $arch"; }
  # The packages' tree (/usr) and the tarball's (/usr/local: the unit then
  # starts /usr/local/bin/morvik).
  DESTDIR=$tree/stage-usr cmake --install "$tree/build" --prefix /usr --strip >/dev/null
  DESTDIR=$tree/stage-local cmake --install "$tree/build" --prefix /usr/local --strip >/dev/null
  rm -rf "$tree/out"
  mkdir -p "$tree/out"
  pack_deb release "$arch" "$tree/stage-usr" "$tree/out" "$openssl_licence"
  PACK_RPMBUILD=$toolchain/bin/rpmbuild pack_rpm release "$arch" "$tree/stage-usr" "$tree/out" "$openssl_licence"
  pack_tar "$arch" "$tree/stage-local/usr/local" "$tree/out" "$openssl_licence"
done

# build/release/ holds the packages of the last run, their SHA256SUMS, and
# nothing else.
rm -rf "$out.tmp"
mkdir -p "$out.tmp"
for arch in $(target_arches); do
  [[ -d "$work/$arch/out" ]] || continue
  cp "$work/$arch/out"/* "$out.tmp/"
done
(cd "$out.tmp" && find . -maxdepth 1 -type f -printf '%f\n' | sort | xargs sha256sum >"$work/SHA256SUMS")
mv "$work/SHA256SUMS" "$out.tmp/SHA256SUMS"
rm -rf "$out"
mv "$out.tmp" "$out"
# The commit the release is of (the tests that compare releases read it).
git -C "$source_dir" rev-parse HEAD >"$work/commit"
echo "release: $out:" >&2
(cd "$out" && ls -l)
