# The release builds' toolchain (scripts/release/build.sh): the pinned clang
# and ld.lld (Debian 12's, unpacked in the cache) for one target, against a
# sysroot of Debian 11's C library, libstdc++ and libgcc, with the static
# OpenSSL and zlib built for it. Set on the command line:
#   MORVIK_RELEASE_ARCH        the Debian architecture: its row of
#                              packaging/targets.tsv gives clang's target and
#                              the baseline flags
#   MORVIK_RELEASE_SYSROOT     the sysroot
#   MORVIK_RELEASE_TOOLCHAIN   the toolchain's folder: bin/clang++, bin/llvm-ar,
#                              ... (scripts/release/deps.sh)
#   MORVIK_RELEASE_PREFIX_MAP  -ffile-prefix-map options (a list), so no
#                              folder of the building machine is recorded
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES
  MORVIK_RELEASE_ARCH MORVIK_RELEASE_SYSROOT MORVIK_RELEASE_TOOLCHAIN MORVIK_RELEASE_PREFIX_MAP)
include(${CMAKE_CURRENT_LIST_DIR}/release_targets.cmake)
morvik_release_field(release_triple "${MORVIK_RELEASE_ARCH}" triple)
morvik_release_field(arch_flags "${MORVIK_RELEASE_ARCH}" flags)

set(CMAKE_SYSTEM_NAME Linux)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR "${release_triple}")
set(CMAKE_SYSROOT "${MORVIK_RELEASE_SYSROOT}")
set(CMAKE_CXX_COMPILER "${MORVIK_RELEASE_TOOLCHAIN}/bin/clang++")
set(CMAKE_CXX_COMPILER_TARGET "${release_triple}")
set(CMAKE_AR "${MORVIK_RELEASE_TOOLCHAIN}/bin/llvm-ar" CACHE FILEPATH "")
set(CMAKE_RANLIB "${MORVIK_RELEASE_TOOLCHAIN}/bin/llvm-ranlib" CACHE FILEPATH "")
set(CMAKE_STRIP "${MORVIK_RELEASE_TOOLCHAIN}/bin/llvm-strip" CACHE FILEPATH "")

string(REPLACE ";" " " prefix_map "${MORVIK_RELEASE_PREFIX_MAP}")
set(CMAKE_CXX_FLAGS_INIT "${arch_flags} ${prefix_map} -ffunction-sections -fdata-sections")
# A position-independent executable with read-only relocations, its build id
# a digest of its contents.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_EXE_LINKER_FLAGS_INIT
  "-fuse-ld=lld -pie -Wl,--gc-sections -Wl,--build-id=sha1 -Wl,-z,relro -Wl,-z,now")

# Libraries and headers from the sysroot and the given folders only.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
