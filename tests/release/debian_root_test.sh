#!/usr/bin/env bash
# debian_root_test.sh SOURCE [SUITE]: the release that a minimal Debian root
# of SUITE (default trixie, Debian 13) builds from SOURCE's HEAD
# (scripts/debian-root-test.sh SUITE 'make release') has the same
# SHA256SUMS as SOURCE's own build/release, made on this machine: the
# release's bytes depend on the commit, not on the Debian release that
# builds it. The root's sums are taken from build/debian-root/SUITE when a
# run there was of the same commit (CI's Debian 13 step leaves them);
# otherwise the root builds the release now (slow). Skips without a release
# of HEAD here, or where no root can be made (not root, no debootstrap).
set -euo pipefail
export LC_ALL=C
source=$1 suite=${2:-trixie}
# shellcheck source=scripts/lib.sh
. "$(dirname "$0")/../../scripts/lib.sh"
# shellcheck source=tests/release/common.sh
. "$(dirname "$0")/common.sh"
release_require "$source"
commit=$(git -C "$source" rev-parse HEAD)
[[ "$(cat "$source/build/release-work/commit" 2>/dev/null)" == "$commit" ]] ||
  skip "build/release is not of HEAD $commit (run make release)"
# shellcheck source=testbed/roots/roots.sh
. "$source/testbed/roots/roots.sh"
missing=$(roots_missing)
[[ -z "$missing" ]] || skip "cannot make a Debian root here: $missing"
command -v unshare >/dev/null || skip "unshare is not installed (package util-linux)"

theirs=$source/build/debian-root/$suite
if [[ "$(cat "$theirs/commit" 2>/dev/null)" != "$commit" || ! -f "$theirs/SHA256SUMS" ]]; then
  echo "building the release of $commit in a Debian $suite root"
  log=
  temp_dir log debian-root-release
  if ! "$source/scripts/debian-root-test.sh" "$suite" "make release" >"$log/run.log" 2>&1; then
    tail -n 40 "$log/run.log"
    fail "the release did not build in the $suite root"
  fi
fi
[[ "$(cat "$theirs/commit" 2>/dev/null)" == "$commit" ]] || fail "the $suite root left no release of $commit"
release_os=$(. /etc/os-release && echo "$PRETTY_NAME")
if ! cmp -s "$source/build/release/SHA256SUMS" "$theirs/SHA256SUMS"; then
  diff "$source/build/release/SHA256SUMS" "$theirs/SHA256SUMS" || true
  fail "the release of $commit on $release_os differs from the one built in a Debian $suite root"
fi
echo "PASS: $release_os and a Debian $suite root built the same release of $commit:"
cat "$theirs/SHA256SUMS"
