#!/usr/bin/env bash
# fetch.sh: every pinned file of the release's dependencies (scripts/release/pins)
# in the cache, checked as scripts/release/build.sh checks them, so that a
# build without the network finds all it needs (scripts/debian-root-test.sh
# runs it while the root still has the network). MORVIK_CACHE as for build.sh.
set -euo pipefail
export LC_ALL=C
# shellcheck source=scripts/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
here=$MORVIK_SOURCE_DIR/scripts/release
# shellcheck source=scripts/release/archive.sh
. "$here/archive.sh"
# shellcheck source=scripts/release/tables.sh
. "$here/tables.sh"
# shellcheck source=scripts/release/deps.sh
. "$here/deps.sh"

mkdir -p "$deps_cache"
exec 9>"$deps_cache/lock"
flock 9
while read -r suite arch; do
  deps_fetch "$suite" "$arch"
done < <(awk '!/^#/ && NF { print $1, $2 }' "$deps_pins_file" | sort -u)
