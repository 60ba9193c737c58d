# shellcheck shell=bash
# Shared by the repository tests (sourced, after scripts/lib.sh):
#   repo_key FILE [NAME]        a new RSA secret key (NAME its user id),
#                               armored, without a passphrase, in FILE; made
#                               in a keyring of its own, removed after
#   repo_public FILE KEYRING    the public key of the secret key FILE, binary,
#                               in KEYRING
#   repo_gpg_done HOME          stops the gpg-agent of the keyring HOME and
#                               removes its socket folder
#   repo_make KEY RELEASE REPO  make repo's script with the key file KEY,
#                               from RELEASE into REPO, its temporary files
#                               in REPO.tmpdir (which is left empty, or the
#                               call fails); its output in REPO.log
#   repo_require SOURCE         skips unless make release ran in SOURCE and
#                               the tools of make repo are installed
#   repo_release_copy SOURCE DIR  SOURCE's release copied to DIR (make repo
#                               signs the .rpm of the release it is given)

repo_key() {
  local home rc=0
  home=$(mktemp -d "${TMPDIR:-/tmp}/morvik-repo-key.XXXXXX")
  GNUPGHOME=$home gpg --batch --quiet --pinentry-mode loopback --passphrase '' \
    --quick-gen-key "${2:-morvik test archive <archive@example.org>}" rsa3072 sign never 2>/dev/null || rc=1
  [[ $rc -ne 0 ]] || GNUPGHOME=$home gpg --batch --armor --export-secret-keys >"$1" || rc=1
  repo_gpg_done "$home"
  rm -rf "$home"
  return "$rc"
}

repo_public() {
  local home rc=0
  home=$(mktemp -d "${TMPDIR:-/tmp}/morvik-repo-key.XXXXXX")
  GNUPGHOME=$home gpg --batch --quiet --import <"$1" 2>/dev/null || rc=1
  [[ $rc -ne 0 ]] || GNUPGHOME=$home gpg --batch --export >"$2" || rc=1
  repo_gpg_done "$home"
  rm -rf "$home"
  return "$rc"
}

repo_gpg_done() {
  gpgconf --homedir "$1" --kill all 2>/dev/null || true
  gpgconf --homedir "$1" --remove-socketdir 2>/dev/null || true
}

repo_make() {
  local rc=0
  mkdir -p "$3.tmpdir"
  MORVIK_SIGNING_KEY=$1 TMPDIR=$3.tmpdir \
    bash "$MORVIK_SOURCE_DIR/scripts/release/repo.sh" "$2" "$3" >"$3.log" 2>&1 || rc=$?
  if [[ $rc -ne 0 ]]; then
    sed 's/^/  /' "$3.log"
    echo "make repo's script failed with status $rc"
    return 1
  fi
  local left
  left=$(find "$3.tmpdir" -mindepth 1 -maxdepth 1 -printf '%f ')
  if [[ -n "$left" ]]; then
    echo "make repo left temporary files: $left"
    return 1
  fi
  rmdir "$3.tmpdir"
}

repo_require() {
  [[ -f "$1/build/release/SHA256SUMS" ]] || skip "no release in $1/build/release (run make release)"
  local tool
  for tool in gpg:gpg gpgconf:gpgconf gpgv:gpgv apt-ftparchive:apt-utils createrepo_c:createrepo-c \
    rpmsign:rpm rpmkeys:rpm; do
    command -v "${tool%%:*}" >/dev/null \
      || skip "${tool%%:*} is not installed (package ${tool#*:}; install: scripts/ensure-deps.sh repo)"
  done
}

repo_release_copy() {
  mkdir -p "$2"
  cp -p "$1"/build/release/* "$2/"
}
