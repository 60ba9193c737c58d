#!/usr/bin/env bash
# Makes sure the Debian packages that a task needs are installed.
#   scripts/ensure-deps.sh build        to build the tool (make)
#   scripts/ensure-deps.sh test         to build and run the tests and the demo
#                                       (make test, make demo)
#   scripts/ensure-deps.sh package      to build the .deb and the .rpm (make package)
#   scripts/ensure-deps.sh bench        to run the benchmarks (make bench)
#   scripts/ensure-deps.sh screenshot   to make the README's picture (make screenshot)
#   scripts/ensure-deps.sh release      the release for every architecture and its
#                                       tests (make release, the tests labelled release)
#   scripts/ensure-deps.sh repo         the signed apt and rpm repositories of the
#                                       release and their tests (make repo)
#   scripts/ensure-deps.sh world        the tests and the network world of namespaces
#                                       (make world, the tests labelled world)
#   scripts/ensure-deps.sh systemd      the systemd unit's tests, up to booting it
#                                       in a Debian 12 container (label systemd)
#   scripts/ensure-deps.sh roots        the tests and the Debian roots the packages are
#                                       installed in (the tests labelled roots)
#   scripts/ensure-deps.sh ci           everything .ci/run needs: the tests, the
#                                       package checkers, the systemd unit's check,
#                                       sanitizers, fuzzing, the world, clang-tidy,
#                                       clang-format
#   scripts/ensure-deps.sh root         what CI's Debian 13 root needs: the tests,
#                                       the lint (clang, clang-tidy), the package
#                                       checkers and the release
#                                       (scripts/debian-root-test.sh)
# As root it installs what is missing with the two apt-get commands below;
# otherwise it prints them, to be run as root, and stops with status 1.
#
# A few names differ between Debian releases; the lists below write them as
# @NAME, and resolve() picks the release's own from its package lists (what
# is installed, else what apt knows):
#   @clang-rt    the clang runtime (sanitizers, libFuzzer) of the clang that
#                the release's clang package depends on: libclang-rt-14-dev
#                on Debian 12, libclang-rt-19-dev on Debian 13
#   @qemu-user   qemu-user-static, which on Debian 13 is only a transitional
#                package for qemu-user and qemu-user-binfmt
set -euo pipefail

build=(g++ cmake ninja-build libssl-dev zlib1g-dev)
test=("${build[@]}" libgtest-dev ncurses-bin openssl ca-certificates groff-base man-db mandoc dpkg-dev file
  shellcheck)
package=("${build[@]}" dpkg-dev file rpm)
bench=("${test[@]}" curl jq time util-linux)
screenshot=("${test[@]}" tmux chromium fontconfig fonts-dejavu-core fonts-vlgothic)
# The release's compiler and linker are its own, pinned (scripts/release/deps.sh).
release=("${test[@]}" make perl curl git xz-utils gpgv debian-archive-keyring
  rpm rpm2cpio cpio lintian @qemu-user)
repo=(apt-utils createrepo-c rpm gpg gpg-agent gpgconf gpgv dnf)
world=(iproute2 wireguard-go wireguard-tools nftables dnsmasq-base vde-switch vde-wirefilter)
systemd=(systemd man-db systemd-container debootstrap util-linux)
roots=(debootstrap @qemu-user rpm rpm2cpio cpio dnsmasq-base iproute2)
ci=("${test[@]}" clang clang-tidy clang-format @clang-rt rpm rpm2cpio cpio lintian rpmlint "${systemd[@]}" "${world[@]}"
  "${roots[@]}" "${release[@]}" "${repo[@]}")
lint=(clang clang-tidy rpm rpm2cpio cpio lintian rpmlint)
root=("${test[@]}" "${lint[@]}" "${release[@]}")

case "${1:-test}" in
  build) wanted=("${build[@]}") ;;
  test) wanted=("${test[@]}") ;;
  package) wanted=("${package[@]}") ;;
  bench) wanted=("${bench[@]}") ;;
  screenshot) wanted=("${screenshot[@]}") ;;
  release) wanted=("${release[@]}") ;;
  repo) wanted=("${test[@]}" "${repo[@]}") ;;
  world) wanted=("${test[@]}" "${world[@]}") ;;
  systemd) wanted=("${test[@]}" "${systemd[@]}") ;;
  roots) wanted=("${test[@]}" "${roots[@]}") ;;
  ci) wanted=("${ci[@]}") ;;
  root) wanted=("${root[@]}") ;;
  *) echo "usage: $0 [build|test|package|bench|screenshot|release|repo|world|systemd|roots|ci|root]"; exit 2 ;;
esac

installed() { [[ $(dpkg-query -W -f='${Status}' "$1" 2>/dev/null) == "install ok installed" ]]; }
# depends NAME: the Depends field of NAME as installed, else of apt's candidate.
depends() {
  if installed "$1"; then
    dpkg-query -W -f='${Depends}\n' "$1"
  else
    apt-cache show --no-all-versions "$1" 2>/dev/null | sed -n 's/^Depends: //p'
  fi
}
# resolve NAME: the package names for one entry of the lists; nothing for an
# @NAME the package lists do not tell (no clang installed and no apt lists).
resolve() {
  local deps version
  case $1 in
    @clang-rt)
      deps=$(depends clang)
      version=$(grep -oE '(^|[ ,])clang-[0-9]+' <<<"$deps" | head -n 1 | grep -oE '[0-9]+$' || true)
      [[ -n "$version" ]] && echo "libclang-rt-$version-dev"
      ;;
    @qemu-user)
      if ! installed qemu-user-static && grep -qE '(^|[ ,])qemu-user-binfmt([ ,(]|$)' <<<"$(depends qemu-user-static)"; then
        echo qemu-user qemu-user-binfmt
      else
        echo qemu-user-static
      fi
      ;;
    *) echo "$1" ;;
  esac
  return 0
}

# find_missing: the packages of wanted that are not installed, in missing;
# unresolved tells whether an @NAME was left out for want of apt lists.
find_missing() {
  local entry pkg
  missing=() unresolved=
  for entry in "${wanted[@]}"; do
    names=$(resolve "$entry")
    [[ -n "$names" ]] || unresolved=1
    for pkg in $names; do installed "$pkg" || missing+=("$pkg"); done
  done
  return 0
}

find_missing
[[ ${#missing[@]} -eq 0 && -z "$unresolved" ]] && exit 0
updated=
if [[ -n "$unresolved" && $(id -u) -eq 0 ]]; then
  # apt's lists tell the names that differ between releases.
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  updated=1
  find_missing
  [[ ${#missing[@]} -eq 0 ]] && exit 0
fi

# The same two commands for both ways; a minimal Debian has no sudo.
install_line="apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"

if [[ $(id -u) -ne 0 ]]; then
  echo "These Debian packages are missing: ${missing[*]}"
  echo "Install them as root (for example in a shell from su -), then run this again:"
  echo "  $install_line"
  exit 1
fi
echo "Installing missing packages: ${missing[*]}"
echo "  $install_line"
export DEBIAN_FRONTEND=noninteractive
[[ -n "$updated" ]] || apt-get update
apt-get install -y --no-install-recommends "${missing[@]}"
