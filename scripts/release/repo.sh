#!/usr/bin/env bash
# repo.sh [RELEASE [REPO]]: the signed apt and rpm repositories (make repo)
# of a release (RELEASE, default build/release, made by make release) in
# REPO (default build/repo):
#
#   apt/dists/stable/{InRelease,Release,Release.gpg}
#   apt/dists/stable/main/binary-ARCH/{Packages,Packages.gz}   every target
#   apt/pool/main/m/morvik/*.deb
#   rpm/RPM_ARCH/*.rpm, rpm/RPM_ARCH/repodata/ with repomd.xml.asc
#   morvik-archive-keyring.gpg   the public key, binary (apt's Signed-By:)
#   morvik.asc                   the public key, armored (dnf's gpgkey=)
#
# The key is the armored secret key in the file that MORVIK_SIGNING_KEY
# names, and only that: gpg runs in a GNUPGHOME made for this run, outside
# the tree, and removed at exit, so no key of the machine signs, and the
# secret never reaches the tree, the build folder or a cache. Without the
# variable it stops with one line and writes nothing.
#
# The packages are the release's own bytes. An .rpm carries its signature
# inside, so the release's .rpm are signed first, in RELEASE (rpmsign; one
# already signed by this key is left as it is), and RELEASE's SHA256SUMS
# written anew; the repository then holds copies of them. make release alone
# leaves them unsigned.
#
# A package already in REPO stays (a newer release is published into the
# same tree and the older versions remain); one of the same file name is
# replaced; an .rpm there that another key signed is signed by this one
# (the key was changed). The tree is made in a folder beside REPO and put in its place
# when all is signed. Apart from the signatures, the tree depends only on
# the packages and SOURCE_DATE_EPOCH (default: the commit's time, as for
# make release): the Date: of the Release file and the rpm repositories'
# time stamps.
set -euo pipefail
export LC_ALL=C
# shellcheck source=scripts/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

repo_die() { echo "repo: $*" >&2; exit 1; }

# Checked before anything else: no key, nothing done.
[[ -n "${MORVIK_SIGNING_KEY:-}" ]] \
  || repo_die "MORVIK_SIGNING_KEY is not set: name the file of the armored secret key that signs the repository"

# shellcheck source=scripts/release/tables.sh
. "$MORVIK_SOURCE_DIR/scripts/release/tables.sh"

release=${1:-$MORVIK_SOURCE_DIR/build/release}
repo=${2:-$MORVIK_SOURCE_DIR/build/repo}
key_file=$MORVIK_SIGNING_KEY

[[ -f "$key_file" && -r "$key_file" ]] || repo_die "MORVIK_SIGNING_KEY names $key_file, which is not a readable file"
case "$(realpath "$key_file")/" in
  "$(realpath "$MORVIK_SOURCE_DIR")"/*)
    repo_die "MORVIK_SIGNING_KEY names $key_file, inside the source tree: keep the secret key outside it" ;;
esac
for tool in gpg gpgconf apt-ftparchive createrepo_c rpmsign rpmkeys sha256sum; do
  command -v "$tool" >/dev/null || repo_die "$tool is missing (scripts/ensure-deps.sh repo installs it)"
done
[[ -f "$release/SHA256SUMS" ]] || repo_die "no release in $release (make release makes it)"
(cd "$release" && sha256sum --quiet -c SHA256SUMS) || repo_die "$release/SHA256SUMS does not verify"

if [[ -z "${SOURCE_DATE_EPOCH:-}" ]]; then
  SOURCE_DATE_EPOCH=$(git -C "$MORVIK_SOURCE_DIR" log -1 --format=%ct) \
    || repo_die "$MORVIK_SOURCE_DIR is not a git clone: set SOURCE_DATE_EPOCH"
fi
export SOURCE_DATE_EPOCH

# The run's own keyring. gpg-agent is stopped, and its socket folder (under
# /run/user when that exists) removed, before the folder goes.
gnupg=
temp_dir gnupg repo-gnupg
# shellcheck disable=SC2317  # run at exit
stop_agent() {
  gpgconf --homedir "$gnupg" --kill all 2>/dev/null || true
  gpgconf --homedir "$gnupg" --remove-socketdir 2>/dev/null || true
}
at_exit stop_agent
chmod 0700 "$gnupg"
export GNUPGHOME=$gnupg
gpg=(gpg --batch --quiet --no-tty --no-auto-key-locate --no-auto-key-retrieve)
"${gpg[@]}" --import <"$key_file" 2>"$gnupg/import.log" \
  || { grep -v '^gpg: key\|secret' "$gnupg/import.log" >&2 || true; repo_die "gpg could not import the key of MORVIK_SIGNING_KEY"; }
mapfile -t fprs < <("${gpg[@]}" --with-colons --list-secret-keys | awk -F: '$1 == "sec" { want = 1; next } want && $1 == "fpr" { print $10; want = 0 }')
[[ ${#fprs[@]} -eq 1 ]] || repo_die "MORVIK_SIGNING_KEY must hold exactly one secret key; it holds ${#fprs[@]}"
fpr=${fprs[0]}
signer=(--local-user "$fpr!" --digest-algo SHA512)
# A signature that must not need a passphrase nor a terminal; a test one
# first, so that a protected key fails here with one message.
echo test | "${gpg[@]}" --pinentry-mode error "${signer[@]}" --sign >/dev/null 2>&1 \
  || repo_die "gpg cannot sign with the key of MORVIK_SIGNING_KEY (a key without a passphrase is needed)"

work=$repo.tmp
rm -rf "$work"
mkdir -p "$work"
at_exit rm -rf "$work"
if [[ -d "$repo" ]]; then cp -a "$repo/." "$work/"; fi
rm -f "$work"/morvik-archive-keyring.gpg "$work"/morvik.asc

"${gpg[@]}" --export "$fpr" >"$work/morvik-archive-keyring.gpg"
"${gpg[@]}" --armor --export "$fpr" >"$work/morvik.asc"

# The release's .rpm, signed in place when this key has not signed them yet.
rpmdb=$gnupg/rpmdb
mkdir "$rpmdb"
rpmkeys --dbpath "$rpmdb" --import "$work/morvik.asc"
# signed_by_key FILE: the .rpm has a signature of this key, and it verifies.
signed_by_key() { [[ "$(rpmkeys --dbpath "$rpmdb" -K "$1" 2>/dev/null)" == *": digests signatures OK" ]]; }
# sign_rpm FILE: FILE signed by this key (in place of another key's).
sign_rpm() {
  rpmsign --addsign --define "__gpg $(command -v gpg)" --define "_gpg_path $gnupg" \
    --define "_gpg_name $fpr!" --define "_gpg_digest_algo sha512" \
    --define "_gpg_sign_cmd_extra_args --batch --pinentry-mode error" \
    "$1" </dev/null >"$gnupg/rpmsign.log" 2>&1 \
    || { cat "$gnupg/rpmsign.log" >&2; repo_die "rpmsign could not sign ${1##*/}"; }
  signed_by_key "$1" || repo_die "${1##*/} does not verify after signing"
}
signed_here=
for rpm in "$release"/*.rpm; do
  [[ -e "$rpm" ]] || continue
  signed_by_key "$rpm" && continue
  sign_rpm "$rpm"
  signed_here=1
done
if [[ -n "$signed_here" ]]; then
  (cd "$release" && find . -maxdepth 1 -type f ! -name SHA256SUMS -printf '%f\n' | sort | xargs sha256sum) >"$gnupg/SHA256SUMS"
  cp "$gnupg/SHA256SUMS" "$release/SHA256SUMS"
  echo "repo: signed the .rpm of $release and wrote its SHA256SUMS anew" >&2
fi

# copy_package FILE FOLDER: the package's bytes, its time stamp the release's.
copy_package() {
  mkdir -p "$2"
  cp "$1" "$2/"
  touch -d "@$SOURCE_DATE_EPOCH" "$2/${1##*/}"
}

# apt: the pool, one Packages file for each architecture, and the Release
# file over them, signed inline (InRelease) and detached (Release.gpg).
apt=$work/apt
pool=pool/main/$(package_field Package | cut -c1)/$(package_field Package)
for deb in "$release"/*.deb; do
  [[ -e "$deb" ]] && copy_package "$deb" "$apt/$pool"
done
dist=$apt/dists/stable
rm -rf "$dist"
mapfile -t arches < <(target_arches)
for arch in "${arches[@]}"; do
  mkdir -p "$dist/main/binary-$arch"
  (cd "$apt" && apt-ftparchive --arch "$arch" packages pool/main) >"$dist/main/binary-$arch/Packages" \
    2>"$gnupg/ftparchive.log" || { cat "$gnupg/ftparchive.log" >&2; repo_die "apt-ftparchive packages failed"; }
  gzip -9 -n -c "$dist/main/binary-$arch/Packages" >"$dist/main/binary-$arch/Packages.gz"
done
ftp=APT::FTPArchive::Release
(cd "$dist" && apt-ftparchive \
  -o "$ftp::Origin=$(package_field Package)" -o "$ftp::Label=$(package_field Package)" \
  -o "$ftp::Suite=stable" -o "$ftp::Codename=stable" \
  -o "$ftp::Architectures=${arches[*]}" -o "$ftp::Components=main" \
  -o "$ftp::Description=$(package_field Summary)" \
  -o "$ftp::Date=$(date -u -d "@$SOURCE_DATE_EPOCH" '+%a, %d %b %Y %H:%M:%S +0000')" \
  release .) >"$work/Release" 2>"$gnupg/ftparchive.log" \
  || { cat "$gnupg/ftparchive.log" >&2; repo_die "apt-ftparchive release failed"; }
mv "$work/Release" "$dist/Release"
"${gpg[@]}" "${signer[@]}" --clearsign --output "$dist/InRelease" "$dist/Release"
"${gpg[@]}" "${signer[@]}" --armor --detach-sign --output "$dist/Release.gpg" "$dist/Release"

# rpm: one repository an architecture, its repomd.xml signed (detached,
# armored: repo_gpgcheck).
for arch in "${arches[@]}"; do
  rpm_arch=$(target_field "$arch" rpm_arch)
  dir=$work/rpm/$rpm_arch
  for rpm in "$release"/*."$rpm_arch".rpm; do
    [[ -e "$rpm" ]] && copy_package "$rpm" "$dir"
  done
  [[ -d "$dir" ]] || continue
  # The older releases' packages in the tree, when another key signed them
  # (the key was changed): signed by this one, their time stamps kept.
  for rpm in "$dir"/*.rpm; do
    [[ -e "$rpm" ]] || continue
    signed_by_key "$rpm" && continue
    stamp=$(stat -c %Y "$rpm")
    sign_rpm "$rpm"
    touch -d "@$stamp" "$rpm"
    echo "repo: signed ${rpm#"$work"/}, already in the tree, with this key" >&2
  done
  rm -rf "$dir/repodata"
  createrepo_c --quiet --no-database --revision "$SOURCE_DATE_EPOCH" --set-timestamp-to-revision \
    "$dir" >"$gnupg/createrepo.log" 2>&1 \
    || { cat "$gnupg/createrepo.log" >&2; repo_die "createrepo_c failed for $rpm_arch"; }
  "${gpg[@]}" "${signer[@]}" --armor --detach-sign --output "$dir/repodata/repomd.xml.asc" "$dir/repodata/repomd.xml"
done

find "$work" -type d -exec chmod 0755 {} +
find "$work" -type f -exec chmod 0644 {} +
rm -rf "$repo.old"
[[ -d "$repo" ]] && mv "$repo" "$repo.old"
mv "$work" "$repo"
rm -rf "$repo.old"
echo "repo: $repo, signed by $fpr:" >&2
(cd "$repo" && find . -type f | sort)
