#!/usr/bin/env bash
# Makes sure the Debian packages that a task needs are installed.
#   scripts/ensure-deps.sh build   to build the tool
#   scripts/ensure-deps.sh test    to build and run the tests and the demo
#   scripts/ensure-deps.sh ci      everything .ci/run needs (sanitizers, fuzzing)
# As root it installs what is missing (running apt-get update only then);
# otherwise it prints the apt-get line to run and stops with status 1.
set -euo pipefail

build=(g++ cmake ninja-build libssl-dev zlib1g-dev)
test=("${build[@]}" libgtest-dev ncurses-bin openssl ca-certificates groff-base dpkg-dev file)
ci=("${test[@]}" clang libclang-rt-14-dev)

case "${1:-test}" in
  build) wanted=("${build[@]}") ;;
  test) wanted=("${test[@]}") ;;
  ci) wanted=("${ci[@]}") ;;
  *) echo "usage: $0 [build|test|ci]"; exit 2 ;;
esac

missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -ne 0 ]]; then
  echo "These Debian packages are missing. Install them, then run this again:"
  echo "  sudo apt-get install -y ${missing[*]}"
  exit 1
fi
echo "Installing missing packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
