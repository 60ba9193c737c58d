#!/usr/bin/env bash
# run.sh BUILD_DIR [ROUNDS]: round trips of the shipped tool in the world
# (testbed/world/world.sh; needs root and scripts/ensure-deps.sh world).
#
# With a fixed one-way delay on the isp-internet link (vde switches and
# wirefilter; no delay anywhere else), it runs the tool ROUNDS times (5) per
# delay and TLS version and takes, from the moment each output line arrives,
#   address fetch:  from the kill switch's "disabled" answer to the baseline
#                   address (DNS, TCP, TLS, GET through the ISP),
#   location fetch: from the final status to the record line (the same
#                   through the tunnel),
# as medians, and each divided by the round-trip time measured on the spot
# (median TCP connect time from home to the address service). Both fetches
# ask the world's DNS across the delayed link first, so the floor is one
# round trip more than a bare HTTPS GET: 4 with TLS 1.3, 5 with TLS 1.2.
#
# Then it times scenario 4 (a dead exit, kill switch on): how long the
# location probe takes to hand back its failure text.
set -uo pipefail  # no errexit: a step fails on purpose and the script goes on to report and clean up

if [[ $# -lt 1 ]]; then
  echo "usage: $0 BUILD_DIR [ROUNDS]" >&2
  exit 2
fi
build=$1
rounds=${2:-5}
# shellcheck source=testbed/world/world.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../testbed/world/world.sh"
if reason=$(world_missing); then
  echo "cannot build a world: $reason"
  exit 1
fi
world_programs "$build" || exit 1

tmp=
temp_dir tmp bench-world
at_exit world_stop
world_sweep

world_user_env

# stamped FILE [VAR=VALUE...]: one run of the tool, each output line with its
# arrival time in microseconds.
stamped() {
  local file=$1
  shift
  world_home "${WORLD_USER_ENV[@]}" "$@" "$WORLD_TOOL" </dev/null |
    while IFS= read -r line; do printf '%s\t%s\n' "${EPOCHREALTIME/./}" "$line"; done >"$file"
}

# fetch_times FILE: prints "ADDRESS_US LOCATION_US" of one stamped run.
fetch_times() {
  awk -F'\t' '
    prev ~ /set to .disabled.\.$/ && !a { a = $1 - pt }
    $2 ~ /^[{]/ && !l { l = $1 - pt }
    { prev = $2; pt = $1 }
    END { print a + 0, l + 0 }' "$1"
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# rtt_us: median of 7 TCP connects from home to the address service.
rtt_us() {
  local i
  for ((i = 0; i < 7; i++)); do
    # shellcheck disable=SC2016  # expanded by the inner shell
    world_home bash -c 's=${EPOCHREALTIME/./}; exec 3<>/dev/tcp/192.0.2.10/443; e=${EPOCHREALTIME/./}; echo $((e - s))'
  done | median
}

printf '%-12s %8s %9s | %10s %7s | %10s %7s\n' TLS "delay" "RTT ms" "address ms" "/RTT" "location" "/RTT"
for tls in 1.3 1.2; do
  for delay in 0 1 5 10 25 50 100; do
    if ! world_start --owner $$ --service "$service" --tls-max "$tls" --delay "$delay" >/dev/null ||
      ! world_tool "$tool"; then
      echo "the world did not start"
      exit 1
    fi
    rtt=$(rtt_us)
    : >"$tmp/times"
    for ((r = 0; r < rounds; r++)); do
      stamped "$tmp/run"
      fetch_times "$tmp/run" >>"$tmp/times"
    done
    world_stop
    a=$(awk '{ print $1 }' "$tmp/times" | median)
    l=$(awk '{ print $2 }' "$tmp/times" | median)
    awk -v tls="$tls" -v d="$delay" -v rtt="$rtt" -v a="$a" -v l="$l" 'BEGIN {
      printf "%-12s %5d ms %9.2f | %10.1f %7s | %10.1f %7s\n", tls, d, rtt / 1000, a / 1000,
        (d > 0 ? sprintf("%.2f", a / rtt) : "-"), l / 1000, (d > 0 ? sprintf("%.2f", l / rtt) : "-") }'
  done
done

echo
echo "Scenario 4 (the Swiss exit never answers, kill switch on):"
if ! world_start --owner $$ --service "$service" --dead-exit ch >/dev/null || ! world_tool "$tool"; then
  echo "the world did not start"
  exit 1
fi
start=${EPOCHREALTIME/./}
stamped "$tmp/run"
end=${EPOCHREALTIME/./}
awk -F'\t' -v start="$start" -v end="$end" '
  $2 ~ /^Connecting to/ { c = $1 - pt }
  $2 ~ /^ERR: / { e = $1; text = $2 }
  { if ($2 ~ /^Current technology/) s = $1; pt = $1 }
  END {
    printf "  connect answered after %.2f s (the client waits up to 6 s for the handshake)\n", c / 1e6
    printf "  location probe: \"%s\" after %.2f s\n", text, (e - s) / 1e6
    printf "  whole run: %.2f s\n", (end - start) / 1e6
  }' "$tmp/run"
echo "  limit: the look-up has none but the resolver's own (home's resolv.conf keeps glibc's"
echo "  defaults, 5 s a try and 2 tries, A and AAAA asked together: 10 s); a look-up that"
echo "  answered would meet the connect budget of 3 s, which is not repeated."
