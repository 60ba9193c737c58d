#!/bin/bash
# package_test.sh BUILD_DIR SOURCE_DIR VERSION TOOLCHAIN_TOKEN
#
# Makes the Debian package with cpack into a temp dir, checks its name,
# control fields and contents, unpacks it with dpkg -x into a scratch root
# and runs the unpacked tool with a nordvpn that fails, so that the whole
# output up to its first message is known. Nothing is installed on the
# system, and the build tree is only read.
set -euo pipefail

build=$1 source=$2 version=$3 token=$4

for tool in cpack dpkg dpkg-deb dpkg-shlibdeps; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (package dpkg-dev)"
    exit 77
  fi
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() { echo "FAIL: $*"; exit 1; }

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

if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/out" >"$tmp/cpack.log" 2>&1; then
  cat "$tmp/cpack.log"
  fail "cpack failed"
fi

arch=$(dpkg --print-architecture)
deb="$tmp/out/morvik_${version}_${arch}.deb"
[[ -f "$deb" ]] || { ls -l "$tmp/out"; fail "no package named ${deb##*/}"; }

field() { dpkg-deb -f "$deb" "$1"; }
expect_same "Package field" morvik "$(field Package)"
expect_same "Version field" "$version" "$(field Version)"
expect_same "Architecture field" "$arch" "$(field Architecture)"
expect_same "Section field" utils "$(field Section)"
[[ -n "$(field Maintainer)" ]] || fail "no Maintainer field"
[[ -n "$(field Description)" ]] || fail "no Description field"

# Depends comes from dpkg-shlibdeps; the tool links OpenSSL and zlib.
depends=$(field Depends)
for lib in libc6 libssl3 zlib1g; do
  [[ ", $depends," =~ ,\ ${lib}[\ ,] ]] || fail "Depends lacks $lib: $depends"
done

# Exactly the tool, its manual page and its documents: no loopback build,
# no test program.
want_files="./usr/bin/morvik
./usr/share/doc/morvik/LICENSE"
if [[ -f "$source/README.md" ]]; then
  want_files+="
./usr/share/doc/morvik/README.md"
fi
want_files+="
./usr/share/man/man1/morvik.1"
got_files=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort)
expect_same "package contents" "$want_files" "$got_files"

dpkg -x "$deb" "$tmp/root"
[[ -x "$tmp/root/usr/bin/morvik" ]] || fail "usr/bin/morvik is not executable"
cmp -s "$source/docs/morvik.1" "$tmp/root/usr/share/man/man1/morvik.1" \
  || fail "installed manual page differs from docs/morvik.1"

# A nordvpn that fails with status 3: the runner's error text for it is
# echoed (with its own line feed, then one more) and the run stops with
# "nordvpn plz" and status 255.
mkdir "$tmp/bin" "$tmp/home"
printf '#!/bin/sh\nexit 3\n' >"$tmp/bin/nordvpn"
chmod +x "$tmp/bin/nordvpn"
ln -s "$(command -v uname)" "$tmp/bin/uname"

set +e
got=$(cd "$tmp" && env -i PATH="$tmp/bin" HOME="$tmp/home" NO_COLOR=1 \
        "$tmp/root/usr/bin/morvik"; echo "status $?")
set -e
want="morvik $version
$token $(uname -a)
exit status 3

nordvpn plz
status 255"
expect_same "output of the unpacked tool" "$want" "$got"

echo "PASS: ${deb##*/}, Depends: $depends"
