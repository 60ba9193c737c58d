#!/usr/bin/env bash
# no_key_test.sh: make repo's script without a key it can use writes nothing
# (no repository, no temporary tree, the release untouched) and says why in
# one line: MORVIK_SIGNING_KEY unset or empty (the line names it), naming
# no file, a key that needs a passphrase, a file of two secret keys, or a
# file inside the source tree. Needs no release (a stand-in one) and, for
# the last three cases, gpg.
set -euo pipefail
export LC_ALL=C
# shellcheck source=scripts/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
# shellcheck source=tests/repo/common.sh
. "$MORVIK_SOURCE_DIR/tests/repo/common.sh"

tmp=
temp_dir tmp repo-no-key
mkdir "$tmp/release"
printf 'not a package\n' >"$tmp/release/morvik-portable-1.0-1.x86_64.rpm"
(cd "$tmp/release" && sha256sum -- * >SHA256SUMS)
mkdir "$tmp/t"
# What a run could change: the release, the repository beside it, and the
# run's temporary folder (emptied at exit).
state() { (cd "$tmp" && { find release repo repo.tmp t -mindepth 1 -printf '%p %s %T@\n' 2>/dev/null || true; } | sort && sha256sum release/*); }
before=$(state)

# run CASE WANT VALUE|- [SOURCE]: the script (of the source tree SOURCE, else
# this one) with MORVIK_SIGNING_KEY as VALUE (unset for -); its whole output
# must be one line holding WANT, its status 1.
run() {
  local rc=0 out script=${4:-$MORVIK_SOURCE_DIR}/scripts/release/repo.sh
  if [[ $3 == - ]]; then
    out=$(env -u MORVIK_SIGNING_KEY TMPDIR="$tmp/t" bash "$script" "$tmp/release" "$tmp/repo" 2>&1) || rc=$?
  else
    out=$(MORVIK_SIGNING_KEY=$3 TMPDIR="$tmp/t" bash "$script" "$tmp/release" "$tmp/repo" 2>&1) || rc=$?
  fi
  [[ $rc -eq 1 ]] || fail "$1: status $rc, not 1; output: $out"
  [[ $(wc -l <<<"$out") -eq 1 && "$out" == *"$2"* ]] || fail "$1: the output is not one line naming $2: $out"
  [[ ! -e "$tmp/repo" && ! -e "$tmp/repo.tmp" ]] || fail "$1: the run made $tmp/repo or $tmp/repo.tmp"
  expect_text "$before" "$(state)" "$1: the files after the run" || exit 1
  echo "$1: $out"
}
run "unset" MORVIK_SIGNING_KEY -
run "empty" MORVIK_SIGNING_KEY ''
run "no such file" "$tmp/absent.asc" "$tmp/absent.asc"
need_command gpg gpg
need_command gpg-agent gpg-agent
home=$(mktemp -d "$tmp/gnupg.XXXXXX")
GNUPGHOME=$home gpg --batch --quiet --pinentry-mode loopback --passphrase 'a passphrase' \
  --quick-gen-key 'morvik protected <protected@example.org>' rsa3072 sign never 2>/dev/null \
  || fail "gpg could not make a test key"
GNUPGHOME=$home gpg --batch --pinentry-mode loopback --passphrase 'a passphrase' --armor \
  --export-secret-keys >"$home.asc"
repo_gpg_done "$home"
rm -rf "$home"
run "a key with a passphrase" passphrase "$home.asc"
repo_key "$tmp/one.asc" 'morvik one <one@example.org>' || fail "could not make a test key"
repo_key "$tmp/two.asc" 'morvik two <two@example.org>' || fail "could not make a test key"
cat "$tmp/one.asc" "$tmp/two.asc" >"$tmp/both.asc"
run "two secret keys in the file" "exactly one secret key" "$tmp/both.asc"
# A key file inside the source tree: a copy of the scripts as the tree.
mkdir "$tmp/source"
cp -r "$MORVIK_SOURCE_DIR/scripts" "$MORVIK_SOURCE_DIR/packaging" "$tmp/source/"
cp "$tmp/one.asc" "$tmp/source/key.asc"
run "a key in the source tree" "inside the source tree" "$tmp/source/key.asc" "$tmp/source"
echo "PASS: nothing written without a usable key"
