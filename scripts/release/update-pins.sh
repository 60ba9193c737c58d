#!/usr/bin/env bash
# update-pins.sh: writes scripts/release/pins anew from the archive's current
# signed indexes: the newest trixie sources of openssl and zlib (from trixie
# itself or from its security updates, trixie-security), the bullseye
# packages that make the sysroot of each release target (every row of
# packaging/targets.tsv), and the bookworm packages of the toolchain that
# builds the release on an amd64 machine (clang, lld and llvm 14, and
# rpmbuild 4.18, with the libraries they need beyond glibc and libstdc++).
# Run it to move to
# a newer OpenSSL or zlib; then bring the carried versions in docs/morvik.1,
# packaging/copyright, packaging/changelog and packaging/changelog.rpm up to
# date (the release.versions test names what differs).
set -euo pipefail
# shellcheck source=scripts/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
here=$MORVIK_SOURCE_DIR/scripts/release
# shellcheck source=scripts/release/archive.sh
. "$here/archive.sh"
# shellcheck source=scripts/release/tables.sh
. "$here/tables.sh"

sources=(openssl zlib)
sysroot_packages=(libc6 libc6-dev linux-libc-dev libgcc-10-dev libstdc++-10-dev libgcc-s1)
toolchain_packages=(clang-14 libclang-cpp14 libllvm14 libclang-common-14-dev lld-14 llvm-14 libz3-4 libxml2
  libicu72 libedit2 libbsd0 libmd0 libffi8 libtinfo6
  rpm rpm-common librpmbuild9 librpm9 librpmio9 libdw1 libelf1 libgcrypt20 libgpg-error0 liblua5.3-0
  libmagic1 libmagic-mgc libpopt0 libsqlite3-0 libzstd1 liblzma5 libbz2-1.0 libcap2 libgomp1)
mapfile -t arches < <(target_arches)

# sort_versions: lines that begin with a Debian version, newest first; of
# equal versions the first read stays first (trixie before its security
# updates).
sort_versions() {
  local line sorted=()
  while read -r line; do
    local i=0
    while (( i < ${#sorted[@]} )) && dpkg --compare-versions "${sorted[i]%% *}" ge "${line%% *}"; do ((i += 1)); done
    sorted=("${sorted[@]:0:i}" "$line" "${sorted[@]:i}")
  done
  printf '%s\n' "${sorted[@]}"
}

source_suites=(trixie trixie-security)

# source_files SUITE PACKAGE VERSION: its pin lines (the signature file left
# out).
source_files() {
  awk -v RS= -v p="$2" -v v="$3" '{ split($0, l, "\n") } l[1] == "Package: " p && index($0, "\nVersion: " v "\n")' \
      "$tmp/$1.main.source.Sources" |
    awk -v suite="$1" -v p="$2" -v v="$3" '
      /^Directory: / { dir = $2 }
      /^Checksums-Sha256:/ { s = 1; next }
      /^[^ ]/ { s = 0 }
      s && $3 !~ /\.asc$/ { files[$3] = $1 }
      END { for (f in files) print suite " source " p " " v " " dir "/" f " " files[f] }' | sort
}

# source_versions PACKAGE: "VERSION SUITE" for each version in the source
# indexes, newest first.
source_versions() {
  local suite version
  for suite in "${source_suites[@]}"; do
    awk -v RS= -v p="$1" '{ split($0, l, "\n") } l[1] == "Package: " p' "$tmp/$suite.main.source.Sources" |
      sed -n "s/^Version: \(.*\)/\1 $suite/p"
  done | while read -r version suite; do
    printf '%s %s\n' "$version" "$suite"
  done | sort_versions
}

# all_served PIN_LINES: the archive answers for every file.
all_served() {
  local suite arch pkg version path sha
  while read -r suite arch pkg version path sha; do
    curl --fail --silent --head --connect-timeout 20 --max-time 60 -o /dev/null \
      "$(archive_base "$suite")/$path" || return 1
  done <<<"$1"
}

tmp=
temp_dir tmp update-pins

for suite in "${source_suites[@]}"; do
  archive_index "$suite" main/source/Sources "$tmp"
done
for arch in "${arches[@]}"; do
  archive_index bullseye "main/binary-$arch/Packages" "$tmp"
done
archive_index bookworm main/binary-amd64/Packages "$tmp"

# binary_pin SUITE ARCH PACKAGE: the pin line of one binary package.
binary_pin() {
  awk -v RS= -v p="$3" '{ split($0, l, "\n") } l[1] == "Package: " p' "$tmp/$1.main.binary-$2.Packages" |
    awk -v s="$1" -v p="$3" -v a="$2" '
      /^Version: / { v = $2 } /^Filename: / { f = $2 } /^SHA256: / { s256 = $2 }
      END { if (f == "") exit 1; print s " " a " " p " " v " " f " " s256 }' \
    || archive_die "no package $3 for $2 in $1"
}

{
  echo "# The files that make a release's dependencies, with the SHA-256 that"
  echo "# Debian's signed index gave when scripts/release/update-pins.sh wrote"
  echo "# this. Columns: suite, architecture (source for a source package),"
  echo "# package, version, path in the archive, SHA-256."
  for pkg in "${sources[@]}"; do
    # The newest version in the index whose files the archive serves: an
    # index can name a new upload before its files reach the mirror.
    chosen="" chosen_suite=""
    while read -r version suite; do
      files=$(source_files "$suite" "$pkg" "$version")
      if all_served "$files"; then chosen=$version chosen_suite=$suite; break; fi
      echo "update-pins: $pkg $version ($suite) is listed but not served; trying an older one" >&2
    done < <(source_versions "$pkg")
    [[ -n "$chosen" ]] || archive_die "no served source package $pkg in ${source_suites[*]}"
    source_files "$chosen_suite" "$pkg" "$chosen"
  done
  for arch in "${arches[@]}"; do
    for pkg in "${sysroot_packages[@]}"; do binary_pin bullseye "$arch" "$pkg"; done
  done
  for pkg in "${toolchain_packages[@]}"; do binary_pin bookworm amd64 "$pkg"; done
} >"$tmp/pins"
mv "$tmp/pins" "$here/pins"
echo "wrote $here/pins"
