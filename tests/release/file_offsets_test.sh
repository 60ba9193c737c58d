#!/usr/bin/env bash
# file_offsets_test.sh SOURCE: each 32-bit binary of the release in
# SOURCE/build/release (armhf) imports only the 64-bit forms of the C
# library's file functions (readdir64, __xstat64, open64, ...): built without
# 64-bit file offsets it would import readdir, __xstat, open and their kin,
# which fail with EOVERFLOW where inode numbers or offsets pass 32 bits, and
# a trust directory there would look empty. 64-bit binaries have one form.
set -euo pipefail
export LC_ALL=C
source=$1
# shellcheck source=scripts/lib.sh
. "$(dirname "$0")/../../scripts/lib.sh"
# shellcheck source=tests/release/common.sh
. "$(dirname "$0")/common.sh"
release_require "$source"
require dpkg-deb:dpkg readelf:binutils

tmp=
temp_dir tmp release-offsets

# The file functions whose offsets, sizes or inode numbers follow off_t,
# ino_t or rlim_t: each has a 64-bit form that 64-bit file offsets select.
narrow='open openat creat __open_2 __openat_2 fopen freopen tmpfile fcntl lseek
pread pwrite preadv pwritev preadv2 pwritev2 truncate ftruncate fseeko ftello
fgetpos fsetpos mmap posix_fadvise posix_fallocate fallocate lockf sendfile
stat fstat lstat fstatat __xstat __fxstat __lxstat __fxstatat statfs fstatfs
statvfs fstatvfs readdir readdir_r scandir scandirat alphasort versionsort
getdirentries glob globfree ftw nftw getrlimit setrlimit prlimit mkstemp
mkostemp mkstemps mkostemps'

checked=0
for arch in $(release_arches); do
  dpkg-deb -x "$source/build/release/$(release_names "$arch" | head -n 1)" "$tmp/$arch"
  binary=$tmp/$arch/usr/bin/morvik
  [[ "$(readelf -h "$binary" | sed -n 's/^ *Class: *//p')" == ELF32 ]] || continue
  imports=$(readelf --dyn-syms -W "$binary" | awk '$7 == "UND" && $8 != "" { sub(/@.*/, "", $8); print $8 }' | sort -u)
  bad=$(comm -12 <(tr -s ' \n' '\n' <<<"$narrow" | sort -u) <(printf '%s\n' "$imports") | tr '\n' ' ')
  [[ -z "$bad" ]] || fail "$arch binary imports 32-bit file functions: $bad"
  # The listing is read right: the 64-bit forms the tool needs are there.
  for wide in open64 readdir64; do
    grep -qx "$wide" <<<"$imports" || fail "$arch binary: no $wide among its imports (is the listing read right?)"
  done
  checked=$((checked + 1))
  echo "PASS: $arch binary imports only 64-bit file functions"
done
[[ $checked -gt 0 ]] || fail "no 32-bit binary in the release (armhf is one)"
