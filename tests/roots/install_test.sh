#!/usr/bin/env bash
# install_test.sh SOURCE_DIR SERVICE TEXTS CASE: installs a package of
# SOURCE_DIR/build/release (make release) in a fresh Debian root and runs the
# installed /usr/bin/morvik there, with its built-in service URLs, as a user
# of that system runs it:
#   - the root is a cached debootstrap root (testbed/roots/roots.sh) seen
#     through an overlay mount, so the cache is never changed;
#   - the package goes in with the root's own tools (apt-get install ./FILE,
#     offline) or, for the .rpm, unpacked with rpm2cpio and cpio;
#   - the test CA is trusted through the root's own mechanism
#     (update-ca-certificates), no SSL_CERT_* variable is set;
#   - the network is a private namespace holding only a veth pair with the
#     world's public addresses (testbed/world/internet.sh): its DNS server on
#     192.0.2.53, named in the root's /etc/resolv.conf, and the TLS test
#     service SERVICE on 443 for icanhazip.com and ipleak.net, which gives the
#     ordinary answers of the end-to-end tests;
#   - the client is the simulator testbed/client/nordvpn as nordvpn on the root's
#     PATH.
# The whole output is checked byte for byte (all but the system line, which
# must end with the root's own uname -a) against the texts TEXTS prints (the
# end-to-end tests' texts), with the exit status and the client's calls: a
# whole run ends in SCHOKI with status 0, and without nordvpn the run fails
# as the end-to-end tests expect, with status 255.
#
# Everything runs in namespaces of its own (network, mount, pid) with its
# files on a tmpfs there: when the test ends, however it ends, the kernel
# removes its mounts, processes and network. The binfmt entries for ARM roots
# are undone by roots_binfmt_off; a check at the end fails the test when
# anything is left.
#
# Cases (one per CTest test):
#   deb_SUITE_ARCH   the .deb of ARCH in Debian SUITE
#   layout_FAMILY    the .deb in Debian 12 whose CA bundle is only where
#                    FAMILY keeps it (fedora, opensuse, alpine), the Debian
#                    places emptied; then without any bundle, where the run
#                    must fail with an error naming the places looked at
#   nss_myhostname   the .deb in Debian 12, hosts: files myhostname dns
#   nss_mdns         ... hosts: files mdns4_minimal [NOTFOUND=return] dns
#   rpm_bullseye_x86_64
#                    the x86_64 .rpm unpacked in Debian 11
#
# Exit status: 0 passed, 1 failed, 77 skipped (one line says what is missing).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=scripts/lib.sh
. "$here/../../scripts/lib.sh"
# shellcheck source=scripts/release/tables.sh
. "$MORVIK_SOURCE_DIR/scripts/release/tables.sh"
# shellcheck source=scripts/release/pack.sh
. "$MORVIK_SOURCE_DIR/scripts/release/pack.sh"
# shellcheck source=testbed/roots/roots.sh
. "$MORVIK_SOURCE_DIR/testbed/roots/roots.sh"

if [[ $# -ne 4 ]]; then
  echo "usage: $0 SOURCE_DIR SERVICE TEXTS CASE" >&2
  exit 2
fi
source_dir=$1 service=$2 texts=$3 case_name=$4

# suite, Debian architecture, package kind, CA layout, hosts line
hosts_plain='files dns'
case "$case_name" in
  deb_*_*) suite=${case_name#deb_} arch=${suite#*_} suite=${suite%%_*}
           row=("$suite" "$arch" deb debian "$hosts_plain") ;;
  layout_fedora) row=(bookworm amd64 deb fedora "$hosts_plain") ;;
  layout_opensuse) row=(bookworm amd64 deb opensuse "$hosts_plain") ;;
  layout_alpine) row=(bookworm amd64 deb alpine "$hosts_plain") ;;
  nss_myhostname) row=(bookworm amd64 deb debian 'files myhostname dns') ;;
  nss_mdns) row=(bookworm amd64 deb debian 'files mdns4_minimal [NOTFOUND=return] dns') ;;
  rpm_bullseye_x86_64) row=(bullseye amd64 rpm debian "$hosts_plain") ;;
  *) echo "unknown case $case_name" >&2; exit 2 ;;
esac
target_row "${row[1]}" >/dev/null || { echo "unknown architecture in $case_name" >&2; exit 2; }
suite=${row[0]} arch=${row[1]} kind=${row[2]}
export ROOTS_LAYOUT=${row[3]} ROOTS_HOSTS=${row[4]}
if [[ $kind == rpm ]]; then
  package=$(pack_name release rpm "$(target_field "$arch" rpm_arch)")
else
  package=$(pack_name release deb "$arch")
fi

# The packages of each cached root: one root a suite and architecture, so
# the cases share them.
packages=(ca-certificates)
if [[ "$suite $arch" == "bookworm amd64" ]]; then
  packages+=(libnss-myhostname libnss-mdns)
fi

[[ -f "$source_dir/build/release/$package" ]] \
  || skip "make release has not been run (no build/release/$package in $source_dir)"
export ROOTS_PACKAGE=$source_dir/build/release/$package ROOTS_KIND=$kind
missing=$(roots_missing "$arch")
if [[ -z "$missing" ]]; then
  needed=(unshare setpriv chroot dnsmasq ip openssl mount)
  [[ $kind == rpm ]] && needed+=(rpm2cpio cpio)
  for cmd in "${needed[@]}"; do
    command -v "$cmd" >/dev/null || missing+=" $cmd"
  done
  [[ -n "$missing" ]] && missing="missing programs:$missing (install: scripts/ensure-deps.sh roots)"
fi
if [[ -z "$missing" ]] && ! why=$(unshare --net --mount --pid --fork true 2>&1); then
  # unshare names the step that failed. Its mount namespace makes the
  # mounts private from / down, which fails where / is not a mount point
  # (a plain chroot).
  missing="cannot make namespaces here (unshare --net --mount --pid --fork: ${why:-failed})"
  if [[ "$why" == *propagation* ]]; then
    missing+=": / is not a mount point (a plain chroot?); bind-mount the root onto itself before chroot"
  fi
fi
[[ -z "$missing" ]] || skip "$missing"
for f in "$service" "$texts"; do
  [[ -x "$f" ]] || fail "not built: $f"
done

# Work folders of runs that were killed (and so could not remove their
# folder): named by the run's pid, empty, since their tmpfs went with them.
for stale in "${TMPDIR:-/tmp}"/morvik-roots.*; do
  [[ -d "$stale" ]] || continue
  pid=${stale##*/morvik-roots.}
  pid=${pid%%.*}
  kill -0 "$pid" 2>/dev/null || rmdir "$stale" 2>/dev/null || true
done

work=
inner_pid=
# At exit, in this order: the inner part stopped (it dies with unshare,
# --kill-child, and its namespaces with it), the binfmt entries undone, the
# work folder removed; then what is left fails the test.
# shellcheck disable=SC2317  # run at exit (at_exit)
check_left() {
  local left=''
  if [[ -n "$work" ]]; then
    left+=$(grep -F -e "$work" /proc/mounts | sed 's/^/mount /')
    left+=$(pgrep -a -f -- "$work" | sed 's/^/process /')
    [[ -e "$work" ]] && left+="folder $work"$'\n'
  fi
  if [[ -n "$ROOTS_PATH" ]]; then
    left+=$(grep -F -e " $ROOTS_PATH" /proc/mounts | sed 's/^/mount /')
    # The cached root itself is never changed.
    [[ -e "$ROOTS_PATH/usr/bin/morvik" ]] && left+="the cached root $ROOTS_PATH has morvik installed"$'\n'
  fi
  left+=$(roots_binfmt_leftovers)
  if [[ -n "$left" ]]; then
    printf 'FAIL: the test left this behind:\n%s\n' "$left"
    exit 1
  fi
}
# shellcheck disable=SC2317  # run at exit (at_exit)
stop_inner() {
  if [[ -n "$inner_pid" ]]; then
    kill -TERM "$inner_pid" 2>/dev/null
    wait "$inner_pid" 2>/dev/null
  fi
  roots_binfmt_off
}
at_exit check_left
# Named by this run's pid, for the stale folders' clean-up above.
temp_dir work "roots.$$"
at_exit stop_inner

if [[ -n "$(roots_qemu_name "$arch")" ]]; then
  roots_binfmt_on "$arch" || fail "could not register qemu-user-static for $arch"
fi
roots_path "$suite" "$arch" "${packages[@]}" || fail "could not make the $suite $arch root"
echo "case $case_name: ${ROOTS_PACKAGE##*/} in $suite $arch (${ROOTS_PATH##*/}), CA bundle layout $ROOTS_LAYOUT, hosts: $ROOTS_HOSTS"

export ROOTS_ROOT=$ROOTS_PATH ROOTS_WORK=$work ROOTS_SOURCE=$source_dir ROOTS_SERVICE=$service ROOTS_TEXTS=$texts
# A new network (nothing in it but what the test makes), mount table and
# process tree. unshare dies with this shell (setpriv's parent-death signal),
# and kills its child when it dies, so nothing outlives the test however the
# test ends.
setpriv --pdeathsig KILL unshare --net --mount --propagation private --pid --fork --kill-child --mount-proc \
  bash "$here/inner.sh" </dev/null &
inner_pid=$!
rc=0
wait "$inner_pid" || rc=$?
inner_pid=
exit "$rc"
