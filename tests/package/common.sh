# shellcheck shell=bash
# Shared by the package tests (sourced; it sources scripts/lib.sh): the packages
# made by the packager, what they must hold and how the unpacked tool must
# behave.
#   make_package BUILD KIND OUT   the system's package of KIND (deb or rpm;
#                                 DEB and RPM too) made from the build BUILD
#                                 into the folder OUT (scripts/release/pack.sh),
#                                 or fails with its output
#   package_listing FLAVOUR KIND [PREFIX]
#                                 the package's files as packaging/files.tsv
#                                 has them, without directories: "PERMS PATH"
#                                 (-rwxr-xr-x /usr/bin/morvik), sorted by path
#   tar_listing                   the same of the tar -tv listing on input,
#                                 each path made absolute
#   rpm_listing RPM               the same of an .rpm's files
#   require PROGRAM:PACKAGE...    skips unless each PROGRAM is installed
#   check_unpacked ROOT SOURCE VERSION TOKEN
#                                 the unpacked files are the project's and
#                                 the unpacked tool runs (see below)

# shellcheck source=scripts/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
# shellcheck source=scripts/release/tables.sh
. "$MORVIK_SOURCE_DIR/scripts/release/tables.sh"

require() {
  local tool
  for tool in "$@"; do
    need_command "${tool%%:*}" "${tool#*:}"
  done
}

make_package() {
  mkdir -p "$3"
  if ! "$MORVIK_SOURCE_DIR/scripts/release/pack.sh" "$1" "$3" "${2,,}" >"$3.log" 2>&1; then
    cat "$3.log"
    rm -f "$3.log"
    fail "the packager failed"
  fi
  rm -f "$3.log"
}

package_listing() {
  local bits=(--- --x -w- -wx r-- r-x rw- rwx) path mode perms i
  package_files "$@" | while IFS=$'\t' read -r path mode _; do
    perms=-
    for ((i = ${#mode} - 3; i < ${#mode}; i++)); do perms+=${bits[${mode:i:1}]}; done
    printf '%s %s\n' "$perms" "$path"
  done
}

tar_listing() { awk '$1 !~ /^d/ { sub(/^\.?\//, "", $6); print $1, "/" $6 }' | LC_ALL=C sort -k2; }

rpm_listing() {
  rpm -qp --qf '[%{FILEMODES:perms} %{FILENAMES}\n]' "$1" | grep -v '^d' | LC_ALL=C sort -k2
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
  # ExecStart= is a shell line whose $0, the tool, ends it.
  grep -qE "^  exec \"[$][$]0\"' /usr/bin/morvik\$" "$root/usr/lib/systemd/system/morvik.service" \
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
  expect_text "$want" "$got" "output of the unpacked tool" || exit 1
}
