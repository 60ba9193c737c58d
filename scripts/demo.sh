#!/usr/bin/env bash
# demo.sh BUILD_DIR: the tool's whole sequence on a machine without a VPN.
#
# Runs the loopback build of the tool (its two services point at
# https://localhost:PORT/, PORT from the build's MORVIK_LOOPBACK_PORT) twice, against the project's own local TLS
# service, trusted through a CA made on the spot, and the nordvpn client
# simulator first on PATH:
#   1. the VPN lands in Switzerland: "SCHOKI", then the closing line, status 0;
#   2. the geolocation service places the new address in Germany:
#      "BRATWURST", status 255.
# Each run's output is shown exactly as the tool prints it. The demo exits 0
# when both runs ended as they should. It builds nothing, needs no network,
# and removes its temp dir and stops every process it started, also when
# interrupted. Before anything else it checks that localhost resolves
# (scripts/check-localhost.sh) and takes the lock of the port (one run at a
# time: testbed/service/demo-services.sh); either failing, it says so in one line and
# exits 1.
set -euo pipefail

if [[ $# -ne 1 ]]; then
  echo "usage: $0 BUILD_DIR   (for example: $0 build/default)" >&2
  exit 2
fi
build=$1
# shellcheck source=scripts/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
source_dir=$MORVIK_SOURCE_DIR
# shellcheck source=testbed/service/demo-services.sh
. "$source_dir/testbed/service/demo-services.sh"

"$source_dir/scripts/check-localhost.sh" || exit 1
demo_port "$build"
tool=$(demo_find "$build" morvik-loopback)
service=$(demo_find "$build" morvik_test_service)
demo_lock_port || exit 1

tool_pid=
# The simulator that the tool started gets the interrupt too and may still
# write its state under $tmp for a moment after the tool has gone: temp_dir's
# removal is tried again, a bounded number of times.
tmp=
temp_dir tmp demo
at_exit demo_stop_service
at_exit stop_job tool_pid

sh "$source_dir/testbed/service/make_certs.sh" "$tmp/certs"
demo_answers "$tmp"
# A home of the demo's own: the client simulator makes its folder there.
mkdir "$tmp/bin" "$tmp/home"
ln -s "$source_dir/testbed/client/nordvpn" "$tmp/bin/nordvpn"

bold=
plain=
if [[ -t 1 && -z "${NO_COLOR:-}" ]]; then
  bold=$'\e[1m'
  plain=$'\e[0m'
fi

# run_world TITLE LOCATION_ANSWER: one run of the tool; prints its status.
run_world() {
  local title=$1 location=$2 world
  world=$(mktemp -d "$tmp/world.XXXXXX")
  demo_world "$world"
  # A service that does not start has said why: no run without it.
  demo_start_service "$service" "$tmp/certs" "/=file:$tmp/address.http" "/json/=file:$location" || exit 1
  printf '\n%s%s%s\n\n' "$bold" "$title" "$plain"
  # In the background so that an interrupt reaches the traps at once; the
  # tool never reads its standard input.
  PATH="$tmp/bin:$PATH" HOME="$tmp/home" NORDVPN_SIM_DIR="$world" SSL_CERT_FILE="$tmp/certs/ca.pem" \
    "$tool" </dev/null &
  tool_pid=$!
  local rc=0
  wait "$tool_pid" || rc=$?
  tool_pid=
  demo_stop_service
  printf '\n%s(exit status %d)%s\n' "$bold" "$rc" "$plain"
  return "$rc"
}

rc1=0
run_world "World 1: nordvpn is connected to Germany, kill switch on; the VPN lands in Switzerland (Zurich)." \
  "$tmp/zurich.http" || rc1=$?
rc2=0
run_world "World 2: the same client, but the geolocation service places the new address in Germany (Frankfurt)." \
  "$tmp/frankfurt.http" || rc2=$?

if [[ $rc1 -eq 0 && $rc2 -eq 255 ]]; then
  printf '\nBoth runs ended as they should: 0, then 255.\n'
  exit 0
fi
printf '\nUnexpected exit statuses: %d and %d (expected 0, then 255).\n' "$rc1" "$rc2"
exit 1
