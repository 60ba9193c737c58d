#!/usr/bin/env bash
# run_test.sh SOURCE BUILD HOST_TOOL SERVICE: each release architecture's
# loopback build (built beside the shipped tool from the same code, by
# make release) runs the demo's first world, against the nordvpn simulator
# and the local TLS service: ARM through qemu with the release's sysroot.
# Its output must be the host build's, byte for byte, but for the system
# line's compiler word, and its exit status 0.
set -euo pipefail
export LC_ALL=C
source=$1 build=$2 host_tool=$3 service=$4
# shellcheck source=scripts/lib.sh
. "$(dirname "$0")/../../scripts/lib.sh"
# shellcheck source=tests/release/common.sh
. "$(dirname "$0")/common.sh"
release_require "$source"
# shellcheck source=testbed/service/demo-services.sh
. "$source/testbed/service/demo-services.sh"
# The release's loopback builds ask the build's port: one lock for them all.
demo_port "$build"
demo_lock_port || exit 1

tmp=
temp_dir tmp release-run
at_exit demo_stop_service

sh "$source/testbed/service/make_certs.sh" "$tmp/certs" >/dev/null
demo_answers "$tmp"
# A home of the test's own: the client simulator makes its folder there.
mkdir "$tmp/bin" "$tmp/home"
ln -s "$source/testbed/client/nordvpn" "$tmp/bin/nordvpn"

# run_world BUILD_DIR COMMAND...: the first world, served on BUILD_DIR's
# port; prints the output without its system line, then the status.
run_world() {
  local port_of=$1 world rc=0 out
  shift
  demo_port "$port_of"
  world=$(mktemp -d "$tmp/world.XXXXXX")
  demo_world "$world"
  demo_start_service "$service" "$tmp/certs" "/=file:$tmp/address.http" "/json/=file:$tmp/zurich.http"
  out=$(PATH="$tmp/bin:$PATH" HOME="$tmp/home" NORDVPN_SIM_DIR="$world" SSL_CERT_FILE="$tmp/certs/ca.pem" NO_COLOR=1 \
          timeout 120 "$@" </dev/null) || rc=$?
  demo_stop_service
  printf '%s\nstatus %d\n' "$(sed 2d <<<"$out")" "$rc"
}

want=$(run_world "$build" "$host_tool")
[[ "$want" == *$'どうぞ\nstatus 0' ]] || fail "the host build does not pass the first world: $want"
for arch in $(release_arches); do
  tree=$source/build/release-work/$arch/build
  tool=$tree/src/morvik/morvik-loopback
  [[ -x "$tool" ]] || fail "no $tool (make release builds it)"
  cmd=("$tool") qemu=
  if [[ -n "$(target_field "$arch" qemu)" ]]; then
    if ! qemu=$(release_qemu "$arch"); then
      not_run "$arch: no $(target_field "$arch" qemu)(-static) (install: scripts/ensure-deps.sh release)"
      continue
    fi
    cmd=("$qemu" -L "$(release_sysroot "$source" "$arch")" "$tool")
  fi
  expect_text "$want" "$(run_world "$tree" "${cmd[@]}")" "$arch loopback run" || exit 1
  echo "PASS: $arch${qemu:+ under ${qemu##*/}}: the first world, as the host build"
done
end_checks
