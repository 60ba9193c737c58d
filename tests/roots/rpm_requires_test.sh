#!/usr/bin/env bash
# rpm_requires_test.sh SOURCE_DIR: what each .rpm of make release
# (SOURCE_DIR/build/release, one a release target of packaging/targets.tsv)
# asks of the system it is installed on (rpm -qpR): no glibc symbol version
# above 2.28, and neither OpenSSL nor zlib, which the binary carries itself.
# Exit status: 0 passed, 1 failed, 77 skipped (one line says what is missing).
# shellcheck disable=SC2317  # the case function runs through test_expect_success
set -euo pipefail
# shellcheck source=scripts/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
# shellcheck source=scripts/release/tables.sh
. "$MORVIK_SOURCE_DIR/scripts/release/tables.sh"
# shellcheck source=scripts/release/pack.sh
. "$MORVIK_SOURCE_DIR/scripts/release/pack.sh"

source_dir=${1:?usage: $0 SOURCE_DIR}
command -v rpm >/dev/null || skip "rpm is not installed (install: scripts/ensure-deps.sh roots)"
# requires_only FILE: the .rpm FILE asks for no glibc above 2.28 and for
# nothing the binary carries.
requires_only() {
  local requires line major minor
  local -a bad=()
  requires=$(rpm -qpR "$1" 2>/dev/null) || fail "rpm -qpR ${1##*/} failed"
  while IFS= read -r line; do
    if [[ "$line" =~ GLIBC_([0-9]+)\.([0-9]+) ]]; then
      major=${BASH_REMATCH[1]} minor=${BASH_REMATCH[2]}
      if ((major > 2 || (major == 2 && minor > 28))); then bad+=("$line (glibc above 2.28)"); fi
    fi
    if [[ "${line,,}" =~ ssl|crypto|libz|zlib ]]; then bad+=("$line (carried by the binary)"); fi
  done <<<"$requires"
  [[ ${#bad[@]} -eq 0 ]] || fail "${1##*/} requires:"$'\n'"$(printf '  %s\n' "${bad[@]}")"
}

for arch in $(target_arches); do
  file=$source_dir/build/release/$(pack_name release rpm "$(target_field "$arch" rpm_arch)")
  [[ -f "$file" ]] || skip "make release has not been run (no build/release/${file##*/} in $source_dir)"
  test_expect_success "${file##*/} asks only for glibc 2.28 and what the binary does not carry" requires_only "$file"
done
test_done
