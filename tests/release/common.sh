# shellcheck shell=bash
# shellcheck disable=SC2034  # sets variables for the tests that source it
# Shared by the release tests (sourced): where the release lies, each
# architecture's names, and the skip when it was not built.

# shellcheck source=tests/package/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/../package/common.sh"

release_arches=(amd64 arm64 armhf)

# release_facts ARCH: sets rpm_arch, elf_machine (readelf -h's Machine),
# qemu (the user-mode emulator, empty for the host's own) and the file names.
release_facts() {
  case "$1" in
    amd64) rpm_arch=x86_64; elf_machine="Advanced Micro Devices X86-64"; qemu= ;;
    arm64) rpm_arch=aarch64; elf_machine=AArch64; qemu="qemu-aarch64-static" ;;
    armhf) rpm_arch=armv7hl; elf_machine=ARM; qemu="qemu-arm-static" ;;
  esac
  deb_name=morvik_${version}_$1.deb
  rpm_name=morvik-$version-1.$rpm_arch.rpm
  tar_name=morvik-$version-linux-$1.tar.gz
}

# release_require SOURCE: skips (77) with one line when make release has not
# been run in SOURCE.
release_require() {
  if [[ ! -f "$1/build/release/SHA256SUMS" ]]; then
    echo "SKIP: no release in $1/build/release (run make release)"
    exit 77
  fi
}

# release_sysroot SOURCE ARCH: the sysroot the release was built against
# (the emulator's library root), from its build tree.
release_sysroot() {
  sed -n 's/^MORVIK_RELEASE_SYSROOT:[A-Z]*=//p' "$1/build/release-work/$2/build/CMakeCache.txt" 2>/dev/null
}

# release_token SOURCE: the compiler word on the release binaries' system
# line (clang-VERSION), from the amd64 build tree.
release_token() {
  local found
  found=$(find "$1/build/release-work/amd64/build/CMakeFiles" -name CMakeCXXCompiler.cmake -print -quit 2>/dev/null)
  [[ -n "$found" ]] || fail "no compiler facts in $1/build/release-work/amd64/build"
  echo "clang-$(sed -n 's/^set(CMAKE_CXX_COMPILER_VERSION "\(.*\)")$/\1/p' "$found")"
}
