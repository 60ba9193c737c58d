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
#   scripts/ensure-deps.sh world        the tests and the network world of namespaces
#                                       (make world, the tests labelled world)
#   scripts/ensure-deps.sh systemd      the systemd unit's tests, up to booting it
#                                       in a Debian 12 container (label systemd)
#   scripts/ensure-deps.sh roots        the tests and the Debian roots the packages are
#                                       installed in (the tests labelled roots)
#   scripts/ensure-deps.sh ci           everything .ci/run needs: the tests, the
#                                       package checkers, the systemd unit's check,
#                                       sanitizers, fuzzing, the world, clang-tidy
# As root it installs what is missing with the two apt-get commands below;
# otherwise it prints them, to be run as root, and stops with status 1.
set -euo pipefail

build=(g++ cmake ninja-build libssl-dev zlib1g-dev)
test=("${build[@]}" libgtest-dev ncurses-bin openssl ca-certificates groff-base dpkg-dev file shellcheck)
package=("${build[@]}" dpkg-dev file rpm)
bench=("${test[@]}" curl jq time)
screenshot=("${test[@]}" tmux chromium fontconfig fonts-dejavu-core fonts-vlgothic)
release=("${test[@]}" clang lld llvm make perl curl git xz-utils gpgv debian-archive-keyring
  rpm rpm2cpio cpio lintian qemu-user-static)
world=(iproute2 wireguard-go wireguard-tools nftables dnsmasq-base vde-switch vde-wirefilter)
systemd=(systemd man-db systemd-container debootstrap util-linux)
roots=(debootstrap qemu-user-static rpm rpm2cpio cpio dnsmasq-base iproute2)
ci=("${test[@]}" clang clang-tidy libclang-rt-14-dev rpm rpm2cpio cpio lintian rpmlint "${systemd[@]}" "${world[@]}"
  "${roots[@]}" "${release[@]}")

case "${1:-test}" in
  build) wanted=("${build[@]}") ;;
  test) wanted=("${test[@]}") ;;
  package) wanted=("${package[@]}") ;;
  bench) wanted=("${bench[@]}") ;;
  screenshot) wanted=("${screenshot[@]}") ;;
  release) wanted=("${release[@]}") ;;
  world) wanted=("${test[@]}" "${world[@]}") ;;
  systemd) wanted=("${test[@]}" "${systemd[@]}") ;;
  roots) wanted=("${test[@]}" "${roots[@]}") ;;
  ci) wanted=("${ci[@]}") ;;
  *) echo "usage: $0 [build|test|package|bench|screenshot|release|world|systemd|roots|ci]"; exit 2 ;;
esac

missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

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
apt-get update && apt-get install -y --no-install-recommends "${missing[@]}"
