# shellcheck shell=bash
# Shared by the package tests (sourced): what both packages must hold and
# how the unpacked tool must behave.

fail() { echo "FAIL: $*"; exit 1; }

# require PROGRAM:PACKAGE...: skips the test (status 77) with one line when
# a program is missing.
require() {
  local tool
  for tool in "$@"; do
    if ! command -v "${tool%%:*}" >/dev/null; then
      echo "SKIP: ${tool%%:*} is not installed (package ${tool#*:})"
      exit 77
    fi
  done
}

# make_package BUILD GENERATOR OUT: builds the package of the configured
# build into the folder OUT, or fails with cpack's output.
make_package() {
  if ! cpack --config "$1/CPackConfig.cmake" -G "$2" -B "$3" >"$3.log" 2>&1; then
    cat "$3.log"
    fail "cpack failed"
  fi
}

# Compares two texts byte for byte and shows both when they differ.
expect_same() {
  local what=$1 want=$2 got=$3
  if [[ "$want" != "$got" ]]; then
    echo "FAIL: $what"
    echo "--- expected"; printf '%s' "$want" | od -c | head -40
    echo "--- got";      printf '%s' "$got" | od -c | head -40
    exit 1
  fi
}

# The files of either package, sorted, without directories: the tool, its
# unit, its compressed manual page and its documents; no loopback build, no
# test program, no link that would enable the unit.
package_files() {
  local source=$1
  printf '%s\n' /usr/bin/morvik /usr/lib/systemd/system/morvik.service
  if [[ -f "$source/README.md" ]]; then
    printf '%s\n' /usr/share/doc/morvik/README.md
  fi
  printf '%s\n' /usr/share/doc/morvik/changelog.gz /usr/share/doc/morvik/copyright \
    /usr/share/man/man1/morvik.1.gz
}

# check_unpacked ROOT SOURCE VERSION TOKEN: the unpacked files are the
# project's, and the unpacked tool runs. Its nordvpn fails with status 3:
# the runner's error text for it is echoed (with its own line feed, then
# one more) and the run stops with "nordvpn plz" and status 255.
check_unpacked() {
  local root=$1 source=$2 version=$3 token=$4
  [[ -x "$root/usr/bin/morvik" ]] || fail "usr/bin/morvik is not executable"
  gzip -dc "$root/usr/share/man/man1/morvik.1.gz" | cmp -s "$source/docs/morvik.1" - \
    || fail "installed manual page differs from docs/morvik.1"
  cmp -s "$source/packaging/copyright" "$root/usr/share/doc/morvik/copyright" \
    || fail "installed copyright differs from packaging/copyright"
  grep -qx 'ExecStart=/usr/bin/morvik' "$root/usr/lib/systemd/system/morvik.service" \
    || fail "the unit does not start /usr/bin/morvik"

  local scratch
  scratch=$(mktemp -d "$root/../run.XXXXXX")
  mkdir "$scratch/bin" "$scratch/home"
  printf '#!/bin/sh\nexit 3\n' >"$scratch/bin/nordvpn"
  chmod +x "$scratch/bin/nordvpn"
  ln -s "$(command -v uname)" "$scratch/bin/uname"

  local got want
  set +e
  got=$(cd "$scratch" && env -i PATH="$scratch/bin" HOME="$scratch/home" NO_COLOR=1 \
          "$root/usr/bin/morvik"; echo "status $?")
  set -e
  want="morvik $version
$token $(uname -a)
exit status 3

nordvpn plz
status 255"
  expect_same "output of the unpacked tool" "$want" "$got"
}
