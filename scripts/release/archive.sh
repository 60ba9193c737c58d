# shellcheck shell=bash
# Sourced: fetching from Debian's archive, every file checked. An index is
# trusted through the suite's InRelease, whose signature gpgv checks against
# debian-archive-keyring; a package file through its SHA-256 in the pins
# (scripts/release/pins), which were taken from such an index.

archive_url=${MORVIK_DEBIAN_MIRROR:-http://deb.debian.org/debian}
archive_security_url=${MORVIK_DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}
archive_keyring=/usr/share/keyrings/debian-archive-keyring.gpg

# archive_base SUITE: the archive that serves SUITE; the security updates
# (trixie-security) have an archive of their own.
archive_base() {
  case $1 in
    *-security) echo "$archive_security_url" ;;
    *) echo "$archive_url" ;;
  esac
}

archive_die() { echo "release: $*" >&2; exit 1; }

# archive_get URL OUT: downloads URL to OUT (through OUT.part), or fails.
archive_get() {
  local url=$1 out=$2
  echo "release: fetching $url" >&2
  curl --fail --silent --show-error --location --retry 3 --connect-timeout 20 \
    --max-time 900 -o "$out.part" "$url" || archive_die "could not fetch $url"
  mv "$out.part" "$out"
}

# archive_sha256_ok FILE SHA256: FILE exists and has that digest.
archive_sha256_ok() {
  [[ -f "$1" ]] && [[ "$(sha256sum "$1" | cut -d' ' -f1)" == "$2" ]]
}

# archive_index SUITE INDEX DIR: writes DIR/SUITE.InRelease (signature
# checked) and DIR/SUITE.INDEX (e.g. main/source/Sources, unpacked, with
# slashes as dots), the compressed index checked against the InRelease.
archive_index() {
  local suite=$1 index=$2 dir=$3
  local release=$dir/$suite.InRelease out=$dir/$suite.${index//\//.} base
  base=$(archive_base "$suite")
  if [[ ! -f "$release" ]]; then
    archive_get "$base/dists/$suite/InRelease" "$release.unchecked"
    gpgv --quiet --keyring "$archive_keyring" "$release.unchecked" 2>"$release.gpgv" \
      || { cat "$release.gpgv" >&2; archive_die "bad signature on $suite's InRelease"; }
    mv "$release.unchecked" "$release"
  fi
  local want
  want=$(awk -v f="$index.xz" '/^SHA256:/ { s = 1; next } /^[^ ]/ { s = 0 }
    s && $3 == f { print $1 }' "$release")
  [[ -n "$want" ]] || archive_die "$suite's InRelease lists no $index.xz"
  archive_get "$base/dists/$suite/$index.xz" "$out.xz"
  archive_sha256_ok "$out.xz" "$want" || archive_die "$suite $index.xz does not match its InRelease"
  xz -dc "$out.xz" >"$out"
  rm -f "$out.xz"
}

# archive_fetch SUITE POOL_PATH SHA256 DIR: the file in DIR (by its base
# name), downloaded from SUITE's archive only when it is not there with that
# digest.
archive_fetch() {
  local suite=$1 path=$2 sha=$3 dir=$4
  local out
  out=$dir/$(basename "$path")
  archive_sha256_ok "$out" "$sha" && return 0
  archive_get "$(archive_base "$suite")/$path" "$out"
  archive_sha256_ok "$out" "$sha" || { rm -f "$out"; archive_die "$path does not match its pinned SHA-256"; }
}
