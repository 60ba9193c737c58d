#!/usr/bin/env bash
# roots.sh: Debian roots made with debootstrap from the Debian archive, cached
# between runs, for the tests that install and run the tool on other systems.
# Needs root, debootstrap, and for foreign architectures qemu-user-static.
#
#   testbed/roots/roots.sh path SUITE ARCH [PACKAGE...]
#       makes the root when it is not cached yet, prints its folder
#   testbed/roots/roots.sh list     the cached roots
#
# Sourced (". testbed/roots/roots.sh") it gives these functions:
#   roots_path SUITE ARCH [PACKAGE...]    as "path" above; the folder is in
#                                         ROOTS_PATH afterwards
#   roots_binfmt_on ARCH...               makes the machine run the programs
#                                         of ARCH (arm64, armhf) through
#                                         qemu-user-static: mounts binfmt_misc
#                                         and registers what is missing
#   roots_binfmt_off                      undoes what roots_binfmt_on did,
#                                         once no other user of roots.sh
#                                         needs it
#   roots_binfmt_leftovers                what roots.sh added to binfmt_misc
#                                         and no user holds; empty when none
#   roots_missing [ARCH...]               prints one line saying what is
#                                         missing to make roots here, or
#                                         nothing
#
# A cached root is shared by every test and never changed by one: a test
# works on a copy, or on an overlay mount of its own. The cache is
# ${MORVIK_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/morvik}/roots, one folder a
# root, named by suite, architecture and a digest of the package list and of
# this file's ROOTS_FORMAT. A root is made in a temporary folder beside its
# place and renamed into place when debootstrap has finished, under a lock,
# so a half-made root is never used and two runs never make the same one.

ROOTS_FORMAT=1
ROOTS_MIRROR=${ROOTS_MIRROR:-http://deb.debian.org/debian}
ROOTS_CACHE=${MORVIK_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/morvik}/roots
ROOTS_PATH=
# The machine-wide record of what roots_binfmt_on added, and this shell's
# lock on it.
ROOTS_LOCKS=${ROOTS_LOCKS:-/run/morvik-roots}
ROOTS_BINFMT_FD=

roots_log() { printf 'roots: %s\n' "$*" >&2; }

# roots_qemu_name ARCH: the binfmt entry and qemu name of a Debian
# architecture, NAME of its emulator qemu-NAME in the release targets' table
# (packaging/targets.tsv), or nothing for the machine's own.
roots_qemu_name() {
  local source=${MORVIK_SOURCE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
  awk -F'\t' -v a="$1" '/^#/ || !NF { next } !c { for (i = 1; i <= NF; i++) if ($i == "qemu") c = i; next }
    $1 == a && $c != "-" { q = $c; sub(/^qemu-/, "", q); sub(/-static$/, "", q); print q }' \
    "$source/packaging/targets.tsv"
}

roots_missing() {
  if [[ $(id -u) -ne 0 ]]; then echo "not root (debootstrap, chroot and mounts need root)"; return; fi
  if ! command -v debootstrap >/dev/null; then echo "debootstrap is not installed (package debootstrap)"; return; fi
  local arch q
  for arch in "$@"; do
    q=$(roots_qemu_name "$arch")
    [[ -n "$q" ]] || continue
    if [[ ! -x /usr/libexec/qemu-binfmt/$q-binfmt-P || ! -f /usr/lib/binfmt.d/qemu-$q.conf ]]; then
      echo "the qemu user emulators are not installed (install: scripts/ensure-deps.sh roots), needed for $arch"
      return
    fi
  done
}

# The binfmt entries and the binfmt_misc mount are the whole machine's, and
# several tests (or several clones) may use them at once: each user holds a
# shared lock on ROOTS_LOCKS/binfmt.lock while it runs foreign programs; what
# roots.sh added is written down there (qemu-NAME.added, mounted), and the
# last user to leave undoes it. What was there before is never touched.
# Adding and undoing happen under a second, short lock (binfmt.reg); the
# lock order is binfmt.lock, then binfmt.reg, and the one taken second on
# the way out is only tried, never waited for.
roots_binfmt_on() {
  local arch q line reg rc=0
  mkdir -p "$ROOTS_LOCKS" || return 1
  if [[ -z "$ROOTS_BINFMT_FD" ]]; then
    exec {ROOTS_BINFMT_FD}>>"$ROOTS_LOCKS/binfmt.lock" || return 1
    if ! flock -w 120 -s "$ROOTS_BINFMT_FD"; then
      roots_log "gave up waiting for $ROOTS_LOCKS/binfmt.lock"
      exec {ROOTS_BINFMT_FD}>&-
      ROOTS_BINFMT_FD=
      return 1
    fi
  fi
  exec {reg}>>"$ROOTS_LOCKS/binfmt.reg" || return 1
  if ! flock -w 120 -x "$reg"; then
    roots_log "gave up waiting for $ROOTS_LOCKS/binfmt.reg"
    exec {reg}>&-
    return 1
  fi
  if [[ ! -e /proc/sys/fs/binfmt_misc/register ]]; then
    if mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc; then
      : >"$ROOTS_LOCKS/mounted"
    else
      rc=1
    fi
  fi
  for arch in "$@"; do
    [[ $rc -eq 0 ]] || break
    q=$(roots_qemu_name "$arch")
    [[ -n "$q" ]] || continue
    [[ -e /proc/sys/fs/binfmt_misc/qemu-$q ]] && continue
    line=$(grep -v '^#' "/usr/lib/binfmt.d/qemu-$q.conf" | head -n 1)
    if printf '%s' "$line" >/proc/sys/fs/binfmt_misc/register; then
      : >"$ROOTS_LOCKS/qemu-$q.added"
    else
      rc=1
    fi
  done
  exec {reg}>&-
  return "$rc"
}

roots_binfmt_off() {
  local added entry reg
  [[ -n "$ROOTS_BINFMT_FD" ]] || return 0
  flock -u "$ROOTS_BINFMT_FD"
  exec {reg}>>"$ROOTS_LOCKS/binfmt.reg" && flock -w 120 -x "$reg" || reg=
  # Only the last user gets binfmt.lock alone; the others leave it to that
  # one.
  if [[ -n "$reg" ]] && flock -n -x "$ROOTS_BINFMT_FD"; then
    for added in "$ROOTS_LOCKS"/qemu-*.added; do
      [[ -e "$added" ]] || continue
      entry=${added##*/}
      entry=${entry%.added}
      if [[ -e /proc/sys/fs/binfmt_misc/$entry ]]; then
        printf -- '-1' >"/proc/sys/fs/binfmt_misc/$entry" || true
      fi
      rm -f "$added"
    done
    if [[ -e "$ROOTS_LOCKS/mounted" ]]; then
      umount /proc/sys/fs/binfmt_misc || true
      rm -f "$ROOTS_LOCKS/mounted"
    fi
  fi
  [[ -n "$reg" ]] && exec {reg}>&-
  exec {ROOTS_BINFMT_FD}>&-
  ROOTS_BINFMT_FD=
  return 0
}

# roots_binfmt_leftovers: the binfmt entries and mount that roots.sh added
# and no user holds any more; prints nothing when there are none.
roots_binfmt_leftovers() {
  local added fd
  [[ -d "$ROOTS_LOCKS" ]] || return 0
  exec {fd}>>"$ROOTS_LOCKS/binfmt.lock" || return 0
  if flock -n -x "$fd"; then
    for added in "$ROOTS_LOCKS"/qemu-*.added "$ROOTS_LOCKS/mounted"; do
      [[ -e "$added" ]] && printf 'binfmt %s\n' "${added##*/}"
    done
  fi
  exec {fd}>&-
  return 0
}

roots_path() {
  local suite=$1 arch=$2
  shift 2
  local packages digest name place lock work rc
  packages=$(printf '%s\n' "$@" | sort -u | paste -sd, -)
  digest=$(printf '%s %s\n' "$ROOTS_FORMAT" "$packages" | sha256sum | cut -c1-12)
  name=$suite-$arch-$digest
  place=$ROOTS_CACHE/$name
  ROOTS_PATH=$place
  if [[ -f "$place/.morvik-root" ]]; then return 0; fi
  mkdir -p "$ROOTS_CACHE"
  lock=$ROOTS_CACHE/$name.lock
  # The lock is held by descriptor 9 of this shell until the root is made.
  exec 9>"$lock"
  if ! timeout 1800 flock 9; then roots_log "gave up waiting for $lock"; exec 9>&-; return 1; fi
  if [[ -f "$place/.morvik-root" ]]; then exec 9>&-; return 0; fi
  rm -rf "$place" "$place".tmp.*
  work=$(mktemp -d "$place.tmp.XXXXXX")
  roots_log "making $name (debootstrap $suite $arch${packages:+, with $packages}); it is cached for later runs"
  local include=()
  [[ -n "$packages" ]] && include=(--include="$packages")
  rc=0
  # Foreign architectures run their second stage through binfmt_misc and
  # qemu-user-static; the caller has turned that on (roots_binfmt_on).
  timeout 1800 debootstrap --variant=minbase --arch="$arch" "${include[@]}" \
    "$suite" "$work" "$ROOTS_MIRROR" >"$work.log" 2>&1 || rc=$?
  if [[ $rc -ne 0 ]]; then
    roots_log "debootstrap failed with status $rc; the last lines of its log:"
    tail -n 20 "$work.log" >&2
    [[ -f "$work/debootstrap/debootstrap.log" ]] && tail -n 20 "$work/debootstrap/debootstrap.log" >&2
    rm -rf "$work" "$work.log"
    exec 9>&-
    return 1
  fi
  # No packages cached inside the root, and no apt lists: tests install only
  # local files (apt-get install ./FILE).
  rm -rf "$work"/var/cache/apt/archives/*.deb "$work"/var/lib/apt/lists/*_Packages 2>/dev/null || true
  chmod 755 "$work"
  printf '%s %s %s\n' "$suite" "$arch" "$packages" >"$work/.morvik-root"
  rm -f "$work.log"
  mv "$work" "$place"
  exec 9>&-
}

roots_list() {
  local d
  for d in "$ROOTS_CACHE"/*/; do
    [[ -f "$d/.morvik-root" ]] && printf '%s\t%s\n' "${d%/}" "$(cat "$d/.morvik-root")"
  done
  return 0
}

if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
  set -euo pipefail
  # shellcheck source=scripts/lib.sh
  . "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
  case ${1:-} in
    path)
      shift
      [[ $# -ge 2 ]] || { echo "usage: $0 path SUITE ARCH [PACKAGE...]" >&2; exit 2; }
      missing=$(roots_missing "$2")
      [[ -z "$missing" ]] || { echo "cannot make roots here: $missing" >&2; exit 1; }
      at_exit roots_binfmt_off
      roots_binfmt_on "$2"
      roots_path "$@"
      echo "$ROOTS_PATH"
      ;;
    list) roots_list ;;
    *) echo "usage: $0 path SUITE ARCH [PACKAGE...] | list" >&2; exit 2 ;;
  esac
fi
