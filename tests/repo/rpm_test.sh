#!/usr/bin/env bash
# rpm_test.sh SOURCE_DIR: the rpm repositories of make repo, made here from a
# copy of SOURCE_DIR/build/release with a key made here:
#   - rpm -K passes on every .rpm with the tree's public key (morvik.asc)
#     imported into a database of its own, and each repomd.xml.asc verifies
#     over its repomd.xml with the tree's keyring (gpgv); a changed byte in
#     repomd.xml does not;
#   - this system's dnf, with the user's /etc/yum.repos.d/morvik.repo
#     (gpgcheck=1, repo_gpgcheck=1, gpgkey= the tree's morvik.asc, the tree
#     at a file:// address) in an install root of its own, lists morvik and
#     downloads it (install --downloadonly, which checks the signature),
#     the release's bytes;
#   - dnf refuses a repomd.xml with a changed byte, and a tree whose x86_64
#     .rpm is signed by another key (its repodata made and signed anew with
#     the right one);
#   - with morvik installed in the root (its database only), a release of a
#     higher version published into the tree is what dnf upgrade takes.
#   - that tree made again with the other key: every .rpm in it, the older
#     release's too, and each repomd.xml verify with that key alone.
# The system's libraries that the package requires come from a stand-in
# repository of one empty package providing them: dnf resolves them there.
# dnf runs in mount and pid namespaces of its own (root), so that the
# gpg-agents of its keyrings and their socket folders go with it.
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
need_command dnf dnf
need_command rpmbuild rpm
unshare --mount --pid --fork true 2>/dev/null || skip "cannot make namespaces here (unshare --mount --pid fails)"

tmp=
temp_dir tmp repo-rpm
# The keyrings that gpg and dnf made here (dnf one a repository): their
# agents stopped and socket folders removed before the folder goes.
# shellcheck disable=SC2317  # run at exit
gpg_homes_done() {
  local ring
  while IFS= read -r ring; do repo_gpg_done "${ring%/*}"; done < <(find "$tmp" -name pubring.kbx)
}
at_exit gpg_homes_done
version=$(pack_version)
release=$(package_field Release)
higher=$version.1
rpm_name=$(pack_name release rpm x86_64)

repo_key "$tmp/secret.asc" || fail "could not make a test key"
repo_key "$tmp/other.asc" "another key <other@example.org>" || fail "could not make a second test key"
repo_release_copy "$source" "$tmp/release"
tree=$tmp/trees/good
repo_make "$tmp/secret.asc" "$tmp/release" "$tree" || fail "make repo's script failed"

# rpm -K, and the signatures of the metadata.
mkdir "$tmp/rpmdb"
rpmkeys --dbpath "$tmp/rpmdb" --import "$tree/morvik.asc"
count=0
for rpm in "$tree"/rpm/*/*.rpm; do
  out=$(rpm --dbpath "$tmp/rpmdb" -K "$rpm" 2>&1) || fail "rpm -K ${rpm##*/}: $out"
  [[ $out == *": digests signatures OK" ]] || fail "rpm -K ${rpm##*/}: $out"
  count=$((count + 1))
done
[[ $count -eq $(target_arches | wc -l) ]] || fail "$count .rpm in the tree"
for asc in "$tree"/rpm/*/repodata/repomd.xml.asc; do
  gpgv --quiet --keyring "$tree/morvik-archive-keyring.gpg" "$asc" "${asc%.asc}" 2>"$tmp/gpgv.log" \
    || { cat "$tmp/gpgv.log"; fail "${asc#"$tree"/} does not verify"; }
done
cp -a "$tree" "$tmp/trees/bad-repomd"
repomd=$tmp/trees/bad-repomd/rpm/x86_64/repodata/repomd.xml
sed -i '0,/<revision>/s/<revision>/<revisioN>/;0,/<\/revision>/s/<\/revision>/<\/revisioN>/' "$repomd"
if gpgv --quiet --keyring "$tree/morvik-archive-keyring.gpg" "$repomd.asc" "$repomd" 2>/dev/null; then
  fail "a changed repomd.xml verifies"
fi
echo "rpm -K: digests signatures OK for the $count .rpm; every repomd.xml.asc verifies, not over a changed repomd.xml"

# The stand-in system: one package providing what the .rpm requires.
cat >"$tmp/base.spec" <<EOF
Name: morvik-test-system
Version: 1
Release: 1
Summary: what the system gives
License: MIT
BuildArch: noarch
$(rpm -qp --requires "$tree/rpm/x86_64/$rpm_name" 2>/dev/null | grep -v '^rpmlib(' | sed 's/^/Provides: /')
%description
A stand-in.
%files
EOF
# The higher version: an empty morvik of that version, published by make
# repo's script (which signs it) into a copy of the tree.
cat >"$tmp/higher.spec" <<EOF
Name: $(package_field Package)
Version: $higher
Release: $release
Summary: a higher version
License: MIT
%description
A higher version.
%files
EOF
for spec in base higher; do
  rpmbuild -bb --target x86_64-linux --define "_topdir $tmp/rpmbuild" --define "_rpmdir $tmp/rpms" \
    --define '_build_name_fmt %%{NAME}-%%{VERSION}-%%{RELEASE}.%%{ARCH}.rpm' \
    "$tmp/$spec.spec" >"$tmp/rpmbuild.log" 2>&1 || { cat "$tmp/rpmbuild.log"; fail "rpmbuild $spec.spec failed"; }
done
mkdir "$tmp/base" "$tmp/release-higher"
mv "$tmp/rpms/morvik-test-system-1-1.noarch.rpm" "$tmp/base/"
createrepo_c --quiet --no-database "$tmp/base" >/dev/null
mv "$tmp/rpms/morvik-$higher-$release.x86_64.rpm" "$tmp/release-higher/"
(cd "$tmp/release-higher" && sha256sum -- *.rpm >SHA256SUMS)
cp -a "$tree" "$tmp/trees/upgrade"
repo_make "$tmp/secret.asc" "$tmp/release-higher" "$tmp/trees/upgrade" || fail "make repo's script failed for the higher version"

# The x86_64 .rpm signed by the other key, its repository's metadata made
# and signed anew with the right key.
cp -a "$tree" "$tmp/trees/other-key"
other=$tmp/trees/other-key/rpm/x86_64
gnupg=$(mktemp -d "$tmp/gnupg.XXXXXX")
gpg_=(gpg --homedir "$gnupg" --batch --quiet)
"${gpg_[@]}" --import "$tmp/other.asc" "$tmp/secret.asc" 2>/dev/null
fpr_of() { GNUPGHOME=$gnupg gpg --batch --with-colons --import-options show-only --import "$1" 2>/dev/null | awk -F: '$1 == "fpr" { print $10; exit }'; }
rpmsign --addsign --define "__gpg $(command -v gpg)" --define "_gpg_path $gnupg" \
  --define "_gpg_name $(fpr_of "$tmp/other.asc")" "$other/$rpm_name" </dev/null >"$tmp/rpmsign.log" 2>&1 \
  || { cat "$tmp/rpmsign.log"; fail "rpmsign with the other key failed"; }
[[ $(rpm --dbpath "$tmp/rpmdb" -K "$other/$rpm_name" 2>&1) != *": digests signatures OK" ]] \
  || fail "the .rpm signed by the other key still passes rpm -K with the tree's key"
rm -rf "$other/repodata"
createrepo_c --quiet --no-database "$other" >/dev/null
"${gpg_[@]}" --local-user "$(fpr_of "$tmp/secret.asc")!" --armor --detach-sign \
  --output "$other/repodata/repomd.xml.asc" "$other/repodata/repomd.xml"

# dnf_in NAME TREE COMMAND...: dnf in an install root of its own (NAME)
# with the user's repository file for TREE and the stand-in system's
# repository; its output in NAME.log.
dnf_in() {
  local name=$1 at=$2 root=$tmp/roots/$1 rc=0
  shift 2
  mkdir -p "$root/etc/yum.repos.d"
  printf '%s\n' '[morvik]' 'name=morvik' "baseurl=file://$at/rpm/\$basearch" 'enabled=1' \
    'gpgcheck=1' 'repo_gpgcheck=1' "gpgkey=file://$at/morvik.asc" >"$root/etc/yum.repos.d/morvik.repo"
  printf '%s\n' '[system]' 'name=the stand-in system' "baseurl=file://$tmp/base" 'enabled=1' \
    'gpgcheck=0' 'repo_gpgcheck=0' >"$root/etc/yum.repos.d/system.repo"
  printf '%s\n' '[main]' "cachedir=$tmp/cache/$name" 'keepcache=0' 'install_weak_deps=0' >"$tmp/$name.conf"
  # In namespaces of its own: the gpg-agents of dnf's keyrings end with it,
  # and their socket folders go to a /run/user of its own.
  unshare --mount --propagation private --pid --fork --kill-child --mount-proc \
    sh -c 'if [ -d /run/user ]; then mount -t tmpfs -o mode=0755 morvik-dnf /run/user; fi; exec "$@"' sh \
    timeout 300 dnf -y -q --noplugins --config "$tmp/$name.conf" --installroot "$root" --releasever 1 \
    --forcearch x86_64 --setopt="reposdir=$root/etc/yum.repos.d" "$@" >"$tmp/$name.log" 2>&1 || rc=$?
  return "$rc"
}
show() { sed 's/^/  /' "$tmp/$1.log"; }

dnf_in list "$tree" list --available morvik || { show list; fail "dnf list morvik failed"; }
grep -qE "^morvik\.x86_64 +$version-$release +morvik" "$tmp/list.log" || { show list; fail "dnf list does not list morvik $version-$release"; }
dnf_in download "$tree" install --downloadonly --downloaddir "$tmp/dl" morvik \
  || { show download; fail "dnf install --downloadonly morvik failed"; }
cmp -s "$tmp/dl/$rpm_name" "$tmp/release/$rpm_name" || fail "dnf downloaded no $rpm_name, or not the release's"
echo "dnf (gpgcheck=1, repo_gpgcheck=1): lists morvik $version-$release and downloads $rpm_name, the release's bytes"

if dnf_in bad-repomd "$tmp/trees/bad-repomd" list --available morvik; then show bad-repomd; fail "dnf took a changed repomd.xml"; fi
refusal='repomd.xml GPG signature verification error'
grep -qF "$refusal" "$tmp/bad-repomd.log" || { show bad-repomd; fail "dnf refused the changed repomd.xml, but not for its signature"; }
echo "dnf refuses a changed repomd.xml: $(grep -m1 -F "$refusal" "$tmp/bad-repomd.log")"
if dnf_in other-key "$tmp/trees/other-key" install --downloadonly --downloaddir "$tmp/dl-other" morvik; then
  show other-key; fail "dnf took a .rpm signed by another key"
fi
grep -qx 'Error: GPG check FAILED' "$tmp/other-key.log" || { show other-key; fail "dnf refused the .rpm signed by another key, but not for its signature"; }
echo "dnf refuses the .rpm signed by another key: $(grep -m1 '^Public key for' "$tmp/other-key.log")"

mkdir -p "$tmp/roots/upgrade"
rpm --root "$tmp/roots/upgrade" --initdb
rpm --root "$tmp/roots/upgrade" -i --justdb --nodeps --noscripts "$tree/rpm/x86_64/$rpm_name" >"$tmp/rpm.log" 2>&1 \
  || { cat "$tmp/rpm.log"; fail "could not record morvik $version in the install root's database"; }
dnf_in upgrade "$tmp/trees/upgrade" upgrade --downloadonly --downloaddir "$tmp/dl-upgrade" \
  || { show upgrade; fail "dnf upgrade --downloadonly failed"; }
[[ -f "$tmp/dl-upgrade/morvik-$higher-$release.x86_64.rpm" ]] \
  || { show upgrade; fail "dnf upgrade did not take morvik $higher"; }
echo "with morvik $version installed, dnf upgrade takes morvik $higher-$release published into the tree"

# A new key: the upgrade tree made again over itself with the other key;
# every .rpm in it, the older one too, then verifies with that key alone.
cp -a "$tmp/trees/upgrade" "$tmp/trees/rotated"
repo_make "$tmp/other.asc" "$tmp/release-higher" "$tmp/trees/rotated" || fail "make repo's script failed with the new key"
rotated=$tmp/trees/rotated
mkdir "$tmp/rpmdb-new"
rpmkeys --dbpath "$tmp/rpmdb-new" --import "$rotated/morvik.asc"
count=0
for rpm in "$rotated"/rpm/*/*.rpm; do
  [[ $(rpm --dbpath "$tmp/rpmdb-new" -K "$rpm" 2>&1) == *": digests signatures OK" ]] \
    || fail "${rpm##*/} is not signed by the new key after make repo with it"
  count=$((count + 1))
done
for asc in "$rotated"/rpm/*/repodata/repomd.xml.asc; do
  gpgv --quiet --keyring "$rotated/morvik-archive-keyring.gpg" "$asc" "${asc%.asc}" 2>/dev/null \
    || fail "${asc#"$rotated"/} does not verify with the new key"
done
echo "a new key over the tree: all $count .rpm, the older ones too, and every repomd.xml verify with it"
echo "PASS: the rpm repositories are signed, checked and taken by dnf"
