#!/usr/bin/env bash
# debian-root-test.sh SUITE [COMMAND]: builds and tests the committed tree of
# this clone inside a minimal Debian root of SUITE (amd64), as a newcomer on
# that release would: scripts/ensure-deps.sh root (or the target named by
# MORVIK_ROOT_DEPS) installs the packages from Debian's archive, then
# COMMAND (default: make release && make test) runs in the root's
# /src/morvik, as root. Needs root, debootstrap and unshare; used by .ci/run
# for Debian 13 (trixie). When COMMAND made a release, its SHA256SUMS is
# copied to build/debian-root/SUITE/SHA256SUMS of this clone.
#
# The root (debootstrap --variant=minbase with make, git, ca-certificates)
# is made and cached by testbed/roots/roots.sh, keyed by suite; the packages
# apt downloads are kept in the cache's apt/SUITE folder for the next run.
# Each run works on an overlay of its own over the cached root, and adds
# /etc/hosts with localhost, which debootstrap does not write. The release's
# part of this machine's cache (MORVIK_CACHE) is mounted at the same path in
# the root, so its downloads and dependencies serve both: their keys hold
# everything that changes their bytes.
#
# Everything happens in private mount and pid namespaces (unshare
# --kill-child): the mounts and every process go with them, also when the
# run is interrupted. The packages are installed with the machine's network;
# COMMAND runs in a network namespace of its own with only lo up, so its
# loopback ports meet no other run and no packet leaves the machine. The
# tests that need what this cannot give are left out by label
# (MORVIK_CTEST_EXCLUDE, see the Makefile): roots, systemd, world, and slow
# (the release built twice more).
set -euo pipefail
# shellcheck source=scripts/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

if [[ ${1:-} == --inner ]]; then
  # In the namespaces: $2 the overlay's folder, $3 the phase, $4 COMMAND.
  work=$2 root=$2/root
  mount -t overlay overlay -o "lowerdir=$ROOTS_PATH,upperdir=$work/upper,workdir=$work/ovl" "$root"
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mount -t tmpfs tmpfs "$root/dev/shm"
  mount --rbind -o ro /sys "$root/sys" 2>/dev/null || mount --bind /sys "$root/sys"
  mount --bind "$work/src" "$root/src"
  mount --bind "$APT_CACHE" "$root/var/cache/apt/archives"
  mkdir -p "$root$RELEASE_CACHE"
  mount --bind "$RELEASE_CACHE" "$root$RELEASE_CACHE"
  if [[ -d "$SHARED" ]]; then mount --bind -o ro "$SHARED" "$root/src/shared"; fi
  env=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8
    DEBIAN_FRONTEND=noninteractive "MORVIK_CTEST_EXCLUDE=^(roots|systemd|world|slow)$"
    "MORVIK_CACHE=${RELEASE_CACHE%/release}")
  if [[ $3 == deps ]]; then
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    # autoclean keeps the cached packages to those the archive still has.
    exec chroot "$root" /usr/bin/env -i "${env[@]}" /bin/sh -c \
      "cd /src/morvik && scripts/ensure-deps.sh $DEPS && apt-get -qq autoclean && $FETCH"
  fi
  ip link set lo up
  exec chroot "$root" /usr/bin/env -i "${env[@]}" /bin/sh -c "cd /src/morvik && $4"
fi

suite=${1:?usage: $0 SUITE [COMMAND]}
command=${2:-make release && make test}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=testbed/roots/roots.sh
. "$here/testbed/roots/roots.sh"
missing=$(roots_missing)
if [[ -n "$missing" ]]; then echo "debian-root-test: cannot make roots here: $missing"; exit 1; fi
printf 'debian-root-test: %s: the root (%s)\n' "$suite" "$(date -u +%H:%M:%S)"
roots_path "$suite" amd64 ca-certificates git make
export ROOTS_PATH
export APT_CACHE=$ROOTS_CACHE/../apt/$suite SHARED=$here/../shared DEPS=${MORVIK_ROOT_DEPS:-root}
export RELEASE_CACHE=${ROOTS_CACHE%/roots}/release
# The release's files are fetched while the root has the network.
export FETCH=true
[[ $command == *"make release"* ]] && FETCH=scripts/release/fetch.sh
mkdir -p "$APT_CACHE/partial" "$RELEASE_CACHE"

work=
temp_dir work root
mkdir -p "$work/upper/etc" "$work/upper/src" "$work/ovl" "$work/root" "$work/src/shared"
printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n' >"$work/upper/etc/hosts"
git clone --quiet --no-hardlinks "$here" "$work/src/morvik"

# in_namespaces [--net] PHASE [COMMAND]: one phase in namespaces of its own.
# At exit, also on a signal, the phase is ended before the folder is removed:
# unshare --fork ignores SIGINT and SIGTERM, so it gets SIGKILL, and its
# child, PID 1 of the namespace, gets SIGKILL when it goes (--kill-child).
child=
stop_phase() {
  if [[ -n "$child" ]]; then kill -KILL "$child" 2>/dev/null || true; wait "$child" || true; fi
}
at_exit stop_phase
in_namespaces() {
  local net=()
  if [[ $1 == --net ]]; then net=(--net); shift; fi
  unshare --mount --pid --fork --kill-child --propagation private "${net[@]}" \
    "$here/scripts/debian-root-test.sh" --inner "$work" "$@" &
  child=$!
  local rc=0
  wait "$child" || rc=$?
  child=
  return "$rc"
}
say() { printf 'debian-root-test: %s: %s (%s)\n' "$suite" "$*" "$(date -u +%H:%M:%S)"; }
say "scripts/ensure-deps.sh $DEPS"
in_namespaces deps
say "$command"
in_namespaces --net run "$command"
if [[ -f "$work/src/morvik/build/release/SHA256SUMS" ]]; then
  mkdir -p "$here/build/debian-root/$suite"
  cp "$work/src/morvik/build/release/SHA256SUMS" "$here/build/debian-root/$suite/SHA256SUMS"
  git -C "$work/src/morvik" rev-parse HEAD >"$here/build/debian-root/$suite/commit"
  say "its release's SHA256SUMS: build/debian-root/$suite/SHA256SUMS"
fi
say finished
