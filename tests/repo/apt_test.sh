#!/usr/bin/env bash
# apt_test.sh SOURCE_DIR SUITE: the apt repository of make repo, made here
# from a copy of SOURCE_DIR/build/release with a key made here, used by a
# fresh Debian SUITE root (amd64; the cached debootstrap root of
# testbed/roots/roots.sh under an overlay) as a user sets it up: the
# repository at a file:// address in /etc/apt/sources.list.d/morvik.sources
# (deb822) with Signed-By: the tree's morvik-archive-keyring.gpg, the root's
# own sources removed. In order, each a tree of its own:
#   - a byte changed in InRelease's signed text: apt-get update refuses;
#   - a byte changed in a Packages index (Packages.gz made from it, so the
#     two agree): apt-get update refuses;
#   - a byte changed in the .deb: apt-get update passes, apt-get install
#     morvik refuses, nothing is installed;
#   - the tree as made: apt-get update && apt-get install morvik installs the
#     release's version;
#   - the same tree with a release of a higher version published into it
#     (the .deb repacked with that version): apt-get upgrade takes it.
# All of it runs in namespaces of its own (network: none but a loopback
# that is down; mount; pid), the root's changes on a tmpfs there.
# Exit status 0, 1, or 77 (one line says what is missing).
set -euo pipefail
export LC_ALL=C
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=scripts/lib.sh
. "$here/../../scripts/lib.sh"

# inner ROOT WORK: in the namespaces; ROOT the cached root, WORK the
# folder with the trees (WORK/trees/NAME) and the tmpfs's place (WORK/mnt).
inner() {
  local cached=$1 work=$2 root=$2/mnt/root failed=0
  local path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
  mount -t tmpfs -o mode=0755 morvik-repo "$work/mnt"
  mkdir -p "$work/mnt/upper" "$work/mnt/ovl" "$root"
  mount -t overlay morvik-repo -o "lowerdir=$cached,upperdir=$work/mnt/upper,workdir=$work/mnt/ovl" "$root"
  mount -t proc proc "$root/proc"
  mount --bind /dev "$root/dev"
  mkdir -p "$root/srv/morvik"
  cp -a "$work/trees/." "$root/srv/morvik/"
  in_root() { chroot "$root" /usr/bin/env -i PATH="$path" LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }
  bad() { printf 'FAIL: %s\n' "$*"; failed=$((failed + 1)); }

  # The user's set-up: the key where apt's keyrings go, the entry, and no
  # other source.
  rm -f "$root/etc/apt/sources.list" "$root"/etc/apt/sources.list.d/*
  rm -rf "$root"/var/lib/apt/lists/*
  mkdir -p "$root/etc/apt/keyrings"
  install -m 0644 "$work/trees/good/morvik-archive-keyring.gpg" "$root/etc/apt/keyrings/morvik-archive-keyring.gpg"
  # use TREE: the entry names /srv/morvik/TREE/apt.
  use() {
    printf '%s\n' 'Types: deb' "URIs: file:///srv/morvik/$1/apt" 'Suites: stable' 'Components: main' \
      'Signed-By: /etc/apt/keyrings/morvik-archive-keyring.gpg' >"$root/etc/apt/sources.list.d/morvik.sources"
    rm -rf "$root"/var/lib/apt/lists/*
  }
  # apt NAME COMMAND...: runs apt-get in the root, its output in WORK/NAME.log.
  apt() {
    local name=$1 rc=0
    shift
    in_root timeout 300 apt-get -o Dpkg::Use-Pty=0 "$@" >"$work/$name.log" 2>&1 || rc=$?
    return "$rc"
  }
  # log NAME: the log, indented.
  log() { sed 's/^/  /' "$work/$1.log"; }
  # installed: the installed version of morvik, empty when none.
  # shellcheck disable=SC2016  # dpkg-query's own format
  installed() { in_root dpkg-query -W -f='${Status} ${Version}\n' morvik 2>/dev/null | sed -n 's/^install ok installed //p'; }

  use bad-release
  if apt update-bad-release update; then bad "apt-get update took an InRelease with a changed byte"; log update-bad-release
  elif ! grep -qE 'NOSPLIT|BADSIG|not signed|signatures were invalid|Signature by key .* failed|bad signature' "$work/update-bad-release.log"; then
    bad "apt-get update refused the changed InRelease, but not for its signature"; log update-bad-release
  else echo "a byte changed in InRelease: apt-get update refuses: $(grep -m1 -E 'NOSPLIT|BADSIG|not signed|signatures were invalid|Signature by key .* failed|bad signature' "$work/update-bad-release.log" | sed 's/^ *//')"
  fi
  use bad-index
  if apt update-bad-index update; then bad "apt-get update took a Packages index with a changed byte"; log update-bad-index
  elif ! grep -qE 'Hash Sum mismatch|unexpected size' "$work/update-bad-index.log"; then
    bad "apt-get update refused the changed Packages, but not for its checksum"; log update-bad-index
  else echo "a byte changed in Packages: apt-get update refuses: $(grep -m1 -E 'Hash Sum mismatch|unexpected size' "$work/update-bad-index.log")"
  fi
  use bad-package
  if ! apt update-bad-package update; then bad "apt-get update failed on the tree with a changed .deb"; log update-bad-package
  elif apt install-bad-package install -y morvik; then bad "apt-get install took a .deb with a changed byte"; log install-bad-package
  elif ! grep -qE 'Hash Sum mismatch|unexpected size' "$work/install-bad-package.log"; then
    bad "apt-get install refused the changed .deb, but not for its checksum"; log install-bad-package
  elif [[ -n "$(installed)" ]]; then bad "morvik $(installed) is installed from the changed .deb"
  else echo "a byte changed in the .deb: apt-get install refuses: $(grep -m1 -E 'Hash Sum mismatch|unexpected size' "$work/install-bad-package.log")"
  fi

  use good
  if ! apt update-good update; then bad "apt-get update failed"; log update-good
  elif grep -qE '^(W|E|Err):' "$work/update-good.log"; then bad "apt-get update warned"; log update-good
  elif ! apt install-good install -y morvik; then bad "apt-get install morvik failed"; log install-good
  elif [[ "$(installed)" != "$MORVIK_REPO_VERSION" ]]; then bad "installed: '$(installed)', not $MORVIK_REPO_VERSION"; log install-good
  elif [[ ! -x "$root/usr/bin/morvik" ]]; then bad "no /usr/bin/morvik after apt-get install morvik"
  else echo "apt-get update && apt-get install morvik: morvik $(installed) installed"
  fi

  use upgrade
  if ! apt update-upgrade update; then bad "apt-get update failed on the tree with the higher version"; log update-upgrade
  elif ! apt upgrade upgrade -y; then bad "apt-get upgrade failed"; log upgrade
  elif [[ "$(installed)" != "$MORVIK_REPO_HIGHER" ]]; then bad "after apt-get upgrade: '$(installed)', not $MORVIK_REPO_HIGHER"; log upgrade
  else echo "a higher version published into the tree: apt-get upgrade installs morvik $(installed)"
  fi

  umount "$root/dev" "$root/proc" "$root" "$work/mnt"
  [[ $failed -eq 0 ]]
}

if [[ "${1:-}" == --inner ]]; then
  inner "$2" "$3"
  exit
fi

# shellcheck source=scripts/release/tables.sh
. "$MORVIK_SOURCE_DIR/scripts/release/tables.sh"
# shellcheck source=scripts/release/pack.sh
. "$MORVIK_SOURCE_DIR/scripts/release/pack.sh"
# shellcheck source=testbed/roots/roots.sh
. "$MORVIK_SOURCE_DIR/testbed/roots/roots.sh"
# shellcheck source=tests/repo/common.sh
. "$MORVIK_SOURCE_DIR/tests/repo/common.sh"
[[ $# -eq 2 ]] || { echo "usage: $0 SOURCE_DIR SUITE" >&2; exit 2; }
source=$1 suite=$2
repo_require "$source"
missing=$(roots_missing)
[[ -z "$missing" ]] || skip "$missing"
for cmd in unshare setpriv chroot dpkg-deb; do
  command -v "$cmd" >/dev/null || skip "$cmd is not installed (install: scripts/ensure-deps.sh roots)"
done
unshare --net --mount --pid --fork true 2>/dev/null || skip "cannot make namespaces here (unshare --net --mount --pid fails)"

# The roots that the install tests use: the same packages, the same cache.
packages=(ca-certificates)
[[ $suite == bookworm ]] && packages+=(libnss-myhostname libnss-mdns)
roots_path "$suite" amd64 "${packages[@]}" || fail "could not make the $suite amd64 root"

tmp=
temp_dir tmp repo-apt
trees=$tmp/trees
mkdir -p "$trees" "$tmp/mnt"
version=$(pack_version)
higher=$version.1
deb_name=$(pack_name release deb amd64)

repo_key "$tmp/secret.asc" || fail "could not make a test key"
repo_release_copy "$source" "$tmp/release"
repo_make "$tmp/secret.asc" "$tmp/release" "$trees/good" || fail "make repo's script failed"

# flip FILE OFFSET: one byte of FILE changed in place.
flip() {
  local byte
  byte=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
  printf '%b' "\\0$(printf '%03o' $(((byte + 1) % 256)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
cp -a "$trees/good" "$trees/bad-release"
inrelease=$trees/bad-release/apt/dists/stable/InRelease
flip "$inrelease" "$(grep -b -m1 -o 'main/binary-amd64/Packages$' "$inrelease" | cut -d: -f1)"
cp -a "$trees/good" "$trees/bad-index"
index=$trees/bad-index/apt/dists/stable/main/binary-amd64
flip "$index/Packages" "$(grep -b -m1 -o '^Priority: optional' "$index/Packages" | cut -d: -f1)"
gzip -9 -n -c "$index/Packages" >"$index/Packages.gz"
cp -a "$trees/good" "$trees/bad-package"
deb=$trees/bad-package/apt/pool/main/m/morvik/$deb_name
flip "$deb" $(($(stat -c %s "$deb") / 2))

# A release of a higher version: the .deb repacked with it, published into
# a copy of the tree.
mkdir "$tmp/higher" "$tmp/release-higher"
dpkg-deb -R "$tmp/release/$deb_name" "$tmp/higher/root"
sed -i "s/^Version: .*/Version: $higher/" "$tmp/higher/root/DEBIAN/control"
dpkg-deb --root-owner-group -Zxz --build "$tmp/higher/root" "$tmp/release-higher/${deb_name/_"$version"_/_"$higher"_}" >/dev/null
(cd "$tmp/release-higher" && sha256sum -- *.deb >SHA256SUMS)
cp -a "$trees/good" "$trees/upgrade"
repo_make "$tmp/secret.asc" "$tmp/release-higher" "$trees/upgrade" || fail "make repo's script failed for the higher version"
chmod -R a+rX "$trees"

echo "Debian $suite (${ROOTS_PATH##*/}), morvik $version, then $higher"
export MORVIK_REPO_VERSION=$version MORVIK_REPO_HIGHER=$higher
setpriv --pdeathsig KILL unshare --net --mount --propagation private --pid --fork --kill-child --mount-proc \
  bash "$here/apt_test.sh" --inner "$ROOTS_PATH" "$tmp" </dev/null || fail "Debian $suite: see above"
grep -qF " $ROOTS_PATH" /proc/mounts && fail "a mount on $ROOTS_PATH is left"
echo "PASS: Debian $suite installs, refuses changed bytes and upgrades from the signed repository"
