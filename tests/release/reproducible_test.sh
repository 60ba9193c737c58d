#!/usr/bin/env bash
# reproducible_test.sh SOURCE: two clones of SOURCE's HEAD, in two folders,
# each builds the release (scripts/release/build.sh, with the shared
# dependency cache); their SHA256SUMS must be the same. Slow: three builds
# of the tool each. On a difference it shows the first differing bytes of
# each file that differs. Skips when SOURCE has no release (make release
# installs what this needs).
set -euo pipefail
export LC_ALL=C
source=$1
# shellcheck source=scripts/lib.sh
. "$(dirname "$0")/../../scripts/lib.sh"
# shellcheck source=tests/release/common.sh
. "$(dirname "$0")/common.sh"
release_require "$source"
require git:git

commit=$(git -C "$source" rev-parse HEAD)
tmp=
temp_dir tmp reproducible

for n in 1 2; do
  git clone --quiet --no-hardlinks "$source" "$tmp/clone$n"
  git -C "$tmp/clone$n" checkout --quiet --detach "$commit"
  rc=0
  (cd "$tmp/clone$n" && scripts/release/build.sh) >"$tmp/build$n.log" 2>&1 || rc=$?
  if [[ $rc -ne 0 ]]; then
    tail -n 40 "$tmp/build$n.log"
    fail "the release did not build in clone $n (status $rc)"
  fi
done

one=$tmp/clone1/build/release two=$tmp/clone2/build/release
if ! cmp -s "$one/SHA256SUMS" "$two/SHA256SUMS"; then
  diff "$one/SHA256SUMS" "$two/SHA256SUMS" || true
  while read -r _ name; do
    if ! cmp -s "$one/$name" "$two/$name"; then
      echo "$name: $(cmp -l "$one/$name" "$two/$name" | wc -l) bytes differ; the first (offset, octal values):"
      cmp -l "$one/$name" "$two/$name" | head -n 8
    fi
  done <"$one/SHA256SUMS"
  fail "two builds of $commit differ"
fi
echo "PASS: two clones of $commit built the same release:"
cat "$one/SHA256SUMS"
