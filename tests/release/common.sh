# shellcheck shell=bash
# Shared by the release tests (sourced, after scripts/lib.sh): where the
# release lies, each architecture's facts (packaging/targets.tsv) and file
# names (the packager's), and the skip when it was not built.
#   release_arches               prints the release's architectures
#   release_names ARCH           prints the .deb's, the .rpm's and the
#                                tarball's file names, one a line
#   release_require SOURCE       skips unless make release ran in SOURCE
#   release_sysroot SOURCE ARCH  prints the sysroot the release was built
#                                against
#   release_token SOURCE         prints the compiler word of the release's
#                                system line
#   release_qemu ARCH            prints the path of ARCH's emulator
#                                (qemu-NAME-static or qemu-NAME), nothing
#                                for the machine's own; fails when it is
#                                not installed

# shellcheck source=tests/package/common.sh
. "$MORVIK_SOURCE_DIR/tests/package/common.sh"
# shellcheck source=scripts/release/pack.sh
. "$MORVIK_SOURCE_DIR/scripts/release/pack.sh"

release_arches() { target_arches; }

release_names() {
  pack_name release deb "$1"
  pack_name release rpm "$(target_field "$1" rpm_arch)"
  pack_name release tar "$1"
}

release_require() {
  [[ -f "$1/build/release/SHA256SUMS" ]] || skip "no release in $1/build/release (run make release)"
}

release_sysroot() {
  sed -n 's/^MORVIK_RELEASE_SYSROOT:[A-Z]*=//p' "$1/build/release-work/$2/build/CMakeCache.txt" 2>/dev/null
}

release_token() {
  local found
  found=$(find "$1/build/release-work/amd64/build/CMakeFiles" -name CMakeCXXCompiler.cmake -print -quit 2>/dev/null)
  [[ -n "$found" ]] || fail "no compiler facts in $1/build/release-work/amd64/build"
  echo "clang-$(sed -n 's/^set(CMAKE_CXX_COMPILER_VERSION "\(.*\)")$/\1/p' "$found")"
}

release_qemu() {
  local name
  name=$(target_field "$1" qemu)
  [[ -n "$name" ]] || return 0
  command -v "$name-static" || command -v "$name"
}
