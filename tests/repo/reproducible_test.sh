#!/usr/bin/env bash
# reproducible_test.sh SOURCE_DIR: the repositories of one release (a copy of
# SOURCE_DIR/build/release), made twice into new folders and once more over
# the first, with a key made here:
#   - hold exactly the files of the layout, no more;
#   - are the same byte for byte, all but InRelease, Release.gpg and each
#     repomd.xml.asc; those verify (gpgv) with the tree's keyring, over the
#     same Release and repomd.xml;
#   - Release's Date: is SOURCE_DATE_EPOCH's;
#   - every package is the release's bytes (its SHA256SUMS), the .deb as
#     make release made them, the .rpm signed by the key;
#   - no temporary file is left, and no secret key is in the tree.
# Exit status 0, 1, or 77 when there is no release or a tool is missing.
set -euo pipefail
export LC_ALL=C
# shellcheck source=scripts/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
# shellcheck source=scripts/release/tables.sh
. "$MORVIK_SOURCE_DIR/scripts/release/tables.sh"
# shellcheck source=scripts/release/pack.sh
. "$MORVIK_SOURCE_DIR/scripts/release/pack.sh"
# shellcheck source=tests/repo/common.sh
. "$MORVIK_SOURCE_DIR/tests/repo/common.sh"
[[ $# -eq 1 ]] || { echo "usage: $0 SOURCE_DIR" >&2; exit 2; }
source=$1
repo_require "$source"

tmp=
temp_dir tmp repo-reproducible
export SOURCE_DATE_EPOCH=1798756711
repo_key "$tmp/secret.asc" || fail "could not make a test key"
repo_release_copy "$source" "$tmp/release"
repo_make "$tmp/secret.asc" "$tmp/release" "$tmp/one" || fail "the first tree"
repo_make "$tmp/secret.asc" "$tmp/release" "$tmp/two" || fail "the second tree"
cp -a "$tmp/one" "$tmp/again"
repo_make "$tmp/secret.asc" "$tmp/release" "$tmp/again" || fail "the first tree made again in place"

# The layout, the metadata files' checksum prefixes as HASH.
want=$({
  printf '%s\n' morvik-archive-keyring.gpg morvik.asc apt/dists/stable/{InRelease,Release,Release.gpg}
  for arch in $(target_arches); do
    rpm_arch=$(target_field "$arch" rpm_arch)
    printf '%s\n' "apt/dists/stable/main/binary-$arch/Packages" "apt/dists/stable/main/binary-$arch/Packages.gz" \
      "apt/pool/main/m/morvik/$(pack_name release deb "$arch")" \
      "rpm/$rpm_arch/$(pack_name release rpm "$rpm_arch")" \
      "rpm/$rpm_arch/repodata/"{HASH-primary.xml.gz,HASH-filelists.xml.gz,HASH-other.xml.gz,repomd.xml,repomd.xml.asc}
  done; } | sort)
signatures=$(printf '%s\n' apt/dists/stable/InRelease apt/dists/stable/Release.gpg
  for arch in $(target_arches); do echo "rpm/$(target_field "$arch" rpm_arch)/repodata/repomd.xml.asc"; done)
for tree in one two again; do
  got=$(cd "$tmp/$tree" && find . -type f -printf '%P\n' | sed -E 's|/[0-9a-f]{64}-|/HASH-|' | sort)
  expect_text "$want" "$got" "the files of tree $tree" || exit 1
done

keyring=$tmp/one/morvik-archive-keyring.gpg
# verified FILE SIGNATURE|-: gpgv's check with the tree's keyring; with "-"
# FILE is signed inline and its text is printed.
verified() {
  if [[ $2 == - ]]; then
    gpgv --quiet --keyring "$keyring" --output - "$1" 2>"$tmp/gpgv.log"
  else
    gpgv --quiet --keyring "$keyring" "$2" "$1" 2>"$tmp/gpgv.log"
  fi || { sed 's/^/  /' "$tmp/gpgv.log"; fail "$1 does not verify with the tree's keyring"; }
}
same=0
for tree in two again; do
  while read -r file; do
    if grep -qxF "$file" <<<"$signatures"; then continue; fi
    cmp -s "$tmp/one/$file" "$tmp/$tree/$file" || fail "$file differs between tree one and tree $tree"
    [[ $tree == two ]] && same=$((same + 1))
  done < <(cd "$tmp/one" && find . -type f -printf '%P\n' | sort)
  dist=$tmp/$tree/apt/dists/stable
  verified "$dist/InRelease" - >"$tmp/inline" || exit 1
  expect_same "$dist/Release" "$tmp/inline" "the text that InRelease signs (tree $tree)" || exit 1
  verified "$dist/Release" "$dist/Release.gpg"
  for asc in "$tmp/$tree"/rpm/*/repodata/repomd.xml.asc; do verified "${asc%.asc}" "$asc"; done
done
differing=0
while read -r file; do
  cmp -s "$tmp/one/$file" "$tmp/two/$file" || differing=$((differing + 1))
done <<<"$signatures"

date=$(sed -n 's/^Date: //p' "$tmp/one/apt/dists/stable/Release")
expect_text "$(date -u -d "@$SOURCE_DATE_EPOCH" '+%a, %d %b %Y %H:%M:%S +0000')" "$date" "Release's Date:" || exit 1

# The packages: the release's SHA256SUMS, the .deb untouched by make repo,
# the .rpm signed with the key.
mkdir "$tmp/rpmdb"
rpmkeys --dbpath "$tmp/rpmdb" --import "$tmp/one/morvik.asc"
packages=0
while read -r path; do
  name=${path##*/}
  sum=$(awk -v n="$name" '$2 == n { print $1 }' "$tmp/release/SHA256SUMS")
  [[ -n "$sum" ]] || fail "$path is not in the release's SHA256SUMS"
  [[ $(sha256sum <"$tmp/one/$path" | cut -d' ' -f1) == "$sum" ]] || fail "$path is not the release's $name"
  case $name in
    *.deb) cmp -s "$tmp/one/$path" "$source/build/release/$name" || fail "$name is not make release's" ;;
    *.rpm) [[ $(rpmkeys --dbpath "$tmp/rpmdb" -K "$tmp/one/$path") == *": digests signatures OK" ]] \
             || fail "$name is not signed by the key" ;;
  esac
  packages=$((packages + 1))
done < <(cd "$tmp/one" && find . -name '*.deb' -printf '%P\n' -o -name '*.rpm' -printf '%P\n' | sort)
(cd "$tmp/release" && sha256sum --quiet -c SHA256SUMS) || fail "the signed release's SHA256SUMS does not verify"
if grep -rlq 'PRIVATE KEY' "$tmp/one"; then fail "a secret key is in the tree"; fi

echo "PASS: three trees of one release: $same files the same byte for byte; the $(wc -l <<<"$signatures") signature files" \
  "(InRelease, Release.gpg, repomd.xml.asc) verify over the same data, $differing of them differ; $packages packages the release's"
