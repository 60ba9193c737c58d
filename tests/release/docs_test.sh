#!/usr/bin/env bash
# docs_test.sh SOURCE: docs/release.md against the tables it describes:
#   - its table of the packages' files (the rows "| `/usr/...` | in |") holds
#     exactly the files of packaging/files.tsv, "all" where every package
#     holds one;
#   - the release's file names it gives (ARCH and RPMARCH standing for the
#     architectures) are the packager's, and the architectures it lists are
#     the rows of packaging/targets.tsv, in order;
#   - the names it gives for make package's files are the packager's.
# shellcheck disable=SC2317  # the case function runs through test_expect_success
set -euo pipefail
export LC_ALL=C
# shellcheck source=scripts/lib.sh
. "$(dirname "$0")/../../scripts/lib.sh"
# shellcheck source=scripts/release/tables.sh
. "$MORVIK_SOURCE_DIR/scripts/release/tables.sh"
# shellcheck source=scripts/release/pack.sh
. "$MORVIK_SOURCE_DIR/scripts/release/pack.sh"
doc=${1:?usage: $0 SOURCE}/docs/release.md

want=$(awk -F'\t' '!/^#/ && NF && h++ { print "/usr/" $1, ($4 == "all" ? "all" : "some") }' \
  "$MORVIK_SOURCE_DIR/packaging/files.tsv" | sort)
bt='`'
got=$(sed -n "s/^| $bt\(\/usr\/[^$bt]*\)$bt | \(.*\) |\$/\1 \2/p" "$doc" |
  awk '{ path = $1; $1 = ""; print path, ($0 == " all" ? "all" : "some") }' | sort)
test_expect_success "the file table of docs/release.md is packaging/files.tsv" \
  expect_text "$want" "$got" "the file table of docs/release.md (path, all or some)"

mapfile -t arches < <(target_arches)
rpm_arches=()
for arch in "${arches[@]}"; do rpm_arches+=("$(target_field "$arch" rpm_arch)"); done
lists() { local IFS=, joined; joined="$*"; echo "${joined//,/, }"; }
# names: docs/release.md gives the packager's name of each file.
names() {
  local name
  for name in "$(pack_name release deb ARCH)\` (ARCH: $(lists "${arches[@]}"))" \
    "$(pack_name release rpm RPMARCH)\` ($(lists "${rpm_arches[@]}"))" \
    "$(pack_name release tar ARCH)\`" \
    "$(pack_name system deb amd64)\`" "$(pack_name system rpm x86_64)\`"; do
    grep -qF -- "\`$name" "$doc" || fail "docs/release.md does not name \`$name"
  done
}
test_expect_success "docs/release.md gives the packager's names for ${arches[*]}" names
test_done
