#!/usr/bin/env bash
# update-pins.sh: writes scripts/release/pins anew from the archive's current
# signed indexes: the newest trixie sources of openssl and zlib, and the
# bullseye packages that make each architecture's sysroot. Run it to move to
# a newer OpenSSL or zlib; then bring the carried versions in docs/morvik.1,
# packaging/copyright, packaging/changelog and packaging/changelog.rpm up to
# date (the release.versions test names what differs).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=scripts/release/archive.sh
. "$here/archive.sh"

sources=(openssl zlib)
sysroot_packages=(libc6 libc6-dev linux-libc-dev libgcc-10-dev libstdc++-10-dev libgcc-s1)
arches=(amd64 arm64 armhf)

# sort_versions: Debian versions, one a line, newest first.
sort_versions() {
  local v sorted=()
  while read -r v; do
    local i=0
    while (( i < ${#sorted[@]} )) && dpkg --compare-versions "${sorted[i]}" gt "$v"; do ((i += 1)); done
    sorted=("${sorted[@]:0:i}" "$v" "${sorted[@]:i}")
  done
  printf '%s\n' "${sorted[@]}"
}

# source_files PACKAGE VERSION: its pin lines (the signature file left out).
source_files() {
  awk -v RS= -v p="$1" -v v="$2" '{ split($0, l, "\n") } l[1] == "Package: " p && index($0, "\nVersion: " v "\n")' \
      "$tmp/trixie.main.source.Sources" |
    awk -v p="$1" -v v="$2" '
      /^Directory: / { dir = $2 }
      /^Checksums-Sha256:/ { s = 1; next }
      /^[^ ]/ { s = 0 }
      s && $3 !~ /\.asc$/ { files[$3] = $1 }
      END { for (f in files) print "trixie source " p " " v " " dir "/" f " " files[f] }' | sort
}

# all_served PIN_LINES: the archive answers for every file.
all_served() {
  local suite arch pkg version path sha
  while read -r suite arch pkg version path sha; do
    curl --fail --silent --head --connect-timeout 20 --max-time 60 -o /dev/null "$archive_url/$path" || return 1
  done <<<"$1"
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

archive_index trixie main/source/Sources "$tmp"
for arch in "${arches[@]}"; do
  archive_index bullseye "main/binary-$arch/Packages" "$tmp"
done

{
  echo "# The files that make a release's dependencies, with the SHA-256 that"
  echo "# Debian's signed index gave when scripts/release/update-pins.sh wrote"
  echo "# this. Columns: suite, architecture (source for a source package),"
  echo "# package, version, path in the archive, SHA-256."
  for pkg in "${sources[@]}"; do
    # The newest version in the index whose files the archive serves: an
    # index can name a new upload before its files reach the mirror.
    chosen=
    while read -r version; do
      files=$(source_files "$pkg" "$version")
      if all_served "$files"; then chosen=$version; break; fi
      echo "update-pins: $pkg $version is listed but not served; trying an older one" >&2
    done < <(awk -v RS= -v p="$pkg" '{ split($0, l, "\n") } l[1] == "Package: " p' \
               "$tmp/trixie.main.source.Sources" | sed -n 's/^Version: //p' | sort_versions)
    [[ -n "$chosen" ]] || archive_die "no served source package $pkg in trixie"
    source_files "$pkg" "$chosen"
  done
  for arch in "${arches[@]}"; do
    for pkg in "${sysroot_packages[@]}"; do
      awk -v RS= -v p="$pkg" '{ split($0, l, "\n") } l[1] == "Package: " p' "$tmp/bullseye.main.binary-$arch.Packages" |
        awk -v p="$pkg" -v a="$arch" '
          /^Version: / { v = $2 } /^Filename: / { f = $2 } /^SHA256: / { s = $2 }
          END { if (f == "") exit 1; print "bullseye " a " " p " " v " " f " " s }' \
        || archive_die "no package $pkg for $arch in bullseye"
    done
  done
} >"$tmp/pins"
mv "$tmp/pins" "$here/pins"
echo "wrote $here/pins"
