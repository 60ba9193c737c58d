#!/usr/bin/env bash
# run.sh [--contention] [--release] [--pair] BUILD_DIR [N]: the whole passing
# run, N times (default 20) each, alternating, the medians, and the targets,
# each said to be met or missed; the exit status is 1 when one is missed.
#
# Compared, against the nordvpn client simulator and the local TLS service
# (the passing world: connected to Germany with the kill switch on, the VPN
# lands in Zurich):
#   morvik  the loopback build of the tool
#   floor   floor.cpp: the same seven commands and two verified HTTPS GETs,
#           done in turn with nothing else
#   shell   sequence.sh: the sequence written with curl and jq
# and, to say where the time goes, shares of the floor's work (floor.cpp's
# modes, the trust store also from the system's bundle file and from its
# hashed directory), the tool's own start (run with no nordvpn on PATH:
# banner, system line, first failure), and one curl and one jq run.
#
# Targets: morvik / floor at most 1.00 (0.95 with --release, 1.05 with
# --contention), as the median of the rounds' own ratios (each round times
# the two one after the other, so both see the same load of a shared
# machine); the peak resident set of morvik at most 8 MiB in every round.
# The shell script's ratio is information only.
#
#   --contention  every timed command pinned to CPUs 0 and 1 (taskset), with
#                 four busy loops pinned there too for the whole run: a busy
#                 machine, as at boot. The service is not pinned: it stands
#                 for hosts elsewhere.
#   --release     times the release's amd64 loopback build in place of the
#                 host's: MORVIK_BENCH_TOOL, else build/release-work/amd64/
#                 build/src/morvik/morvik-loopback (built by
#                 MORVIK_LOOPBACK_PORT=PORT scripts/release/build.sh amd64
#                 with BUILD_DIR's port)
#   --pair        only morvik and the floor (and MORVIK_BENCH_OTHER): no
#                 shares, no shell script
#
# MORVIK_BENCH_TOOL names another loopback build of the tool to time in its
# place; MORVIK_BENCH_OTHER one more (an older build, say) to time beside it
# in the same rounds, with its own ratio to the floor. Both must have been
# built with BUILD_DIR's port.
#
# Wall time and peak resident set come from measure.cpp (monotonic clock;
# getrusage RUSAGE_CHILDREN, so the peak is that of the largest process of
# the run, which is the tool itself). Output is thrown away. Uses the loopback
# build's port (MORVIK_LOOPBACK_PORT), holding its lock (one run at a time:
# testbed/service/demo-services.sh), and needs localhost to resolve.
set -euo pipefail
export LC_ALL=C

contention=0 release=0 pair=0
while [[ $# -gt 0 ]]; do
  case "$1" in
    --contention) contention=1 ;;
    --release) release=1 ;;
    --pair) pair=1 ;;
    -*) set -- ;;
    *) break ;;
  esac
  shift
done
if [[ $# -lt 1 || $# -gt 2 || ! "${2:-20}" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [--contention] [--release] [--pair] BUILD_DIR [N]" >&2
  exit 2
fi
build=$1
n=${2:-20}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=scripts/lib.sh
. "$here/../../scripts/lib.sh"
# shellcheck source=testbed/service/demo-services.sh
. "$here/../../testbed/service/demo-services.sh"
source_dir=$MORVIK_SOURCE_DIR

"$source_dir/scripts/check-localhost.sh" || exit 1
needed=(curl jq)
[[ $pair == 1 ]] && needed=()
[[ $contention == 1 ]] && needed+=(taskset)
for command in "${needed[@]}"; do
  if ! command -v "$command" >/dev/null; then
    echo "$command is needed here (scripts/ensure-deps.sh bench installs it)" >&2
    exit 1
  fi
done
demo_port "$build"
if [[ $release == 1 ]]; then
  tool=${MORVIK_BENCH_TOOL:-$source_dir/build/release-work/amd64/build/src/morvik/morvik-loopback}
  if [[ ! -x "$tool" ]]; then
    echo "$tool is missing: MORVIK_LOOPBACK_PORT=$DEMO_PORT scripts/release/build.sh amd64 builds it" >&2
    exit 1
  fi
else
  tool=${MORVIK_BENCH_TOOL:-$(demo_find "$build" morvik-loopback)}
fi
other=${MORVIK_BENCH_OTHER:-}
if [[ -n "$other" && ! -x "$other" ]]; then
  echo "MORVIK_BENCH_OTHER: $other is not an executable" >&2
  exit 1
fi
service=$(demo_find "$build" morvik_test_service)
floor=$(demo_find "$build" morvik_bench_floor)
measure=$(demo_find "$build" morvik_bench_measure)
demo_lock_port || exit 1

tmp=
temp_dir tmp bench
at_exit demo_stop_service
sh "$source_dir/testbed/service/make_certs.sh" "$tmp/certs"
demo_answers "$tmp"
sed '1,/^\r$/d' "$tmp/zurich.http" >"$tmp/zurich.json"
mkdir "$tmp/bin" "$tmp/nobin" "$tmp/home"
ln -s "$source_dir/testbed/client/nordvpn" "$tmp/bin/nordvpn"
demo_start_service "$service" "$tmp/certs" "/=file:$tmp/address.http" "/json/=file:$tmp/zurich.http"

# The busy loops, each a shell spinning on CPUs 0 and 1 until it is ended.
pin=()
busy_pids=()
stop_busy() {
  local pid
  for pid in "${busy_pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${busy_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
if [[ $contention == 1 ]]; then
  pin=(taskset -c "0,1")
  at_exit stop_busy
  for ((i = 0; i < 4; i++)); do
    "${pin[@]}" sh -c 'while :; do :; done' &
    busy_pids+=($!)
  done
fi

base_path="$tmp/bin:$PATH"
unset NO_COLOR COLOR_DEBUG_MODE FORCE_COLOR COLORTERM
# A home of the run's own: the client simulator makes its folder there.
export HOME="$tmp/home" TERM=xterm-256color NORDVPN_SIM_DIR="$tmp/world" SSL_CERT_FILE="$tmp/certs/ca.pem"
system_bundle=/etc/ssl/certs/ca-certificates.crt

kinds=(morvik floor)
[[ -n "$other" ]] && kinds+=(other)
if [[ $pair == 0 ]]; then
  kinds+=(shell start floor-none floor-trust floor-https floor-children curl jq)
  [[ -r "$system_bundle" ]] && kinds+=(floor-trust-system floor-trust-dir)
fi
# set_command KIND: sets cmd to the command line of KIND.
set_command() {
  case "$1" in
    morvik) cmd=(env PATH="$base_path" "$tool") ;;
    other) cmd=(env PATH="$base_path" "$other") ;;
    floor) cmd=(env PATH="$base_path" "$floor" all) ;;
    shell) cmd=(env PATH="$base_path" ADDRESS_URL="https://localhost:$DEMO_PORT/" LOCATION_URL="https://localhost:$DEMO_PORT/json/" bash "$here/sequence.sh") ;;
    start) cmd=(env PATH="$tmp/nobin:/usr/bin:/bin" "$tool") ;;
    floor-none) cmd=(env PATH="$base_path" "$floor" none) ;;
    floor-trust) cmd=(env PATH="$base_path" "$floor" trust) ;;
    floor-https) cmd=(env PATH="$base_path" "$floor" https) ;;
    floor-children) cmd=(env PATH="$base_path" "$floor" children) ;;
    floor-trust-system) cmd=(env PATH="$base_path" SSL_CERT_FILE="$system_bundle" "$floor" trust) ;;
    floor-trust-dir) cmd=(env PATH="$base_path" SSL_CERT_FILE=/nonexistent SSL_CERT_DIR="${system_bundle%/*}" "$floor" trust) ;;
    curl) cmd=(env PATH="$base_path" curl --silent --fail --ipv4 --noproxy '*' --cacert "$SSL_CERT_FILE" "https://localhost:$DEMO_PORT/json/") ;;
    jq) cmd=(env PATH="$base_path" jq -r '[.ip, .country_code] | @tsv' "$tmp/zurich.json") ;;
  esac
}
expected_status() {
  case "$1" in
    start) echo 255 ;;
    *) echo 0 ;;
  esac
}

declare -A wall rss
for kind in "${kinds[@]}"; do
  wall[$kind]=
  rss[$kind]=
done

for ((i = 0; i < n; i++)); do
  # Rotate the order every round so that no kind always runs first.
  count=${#kinds[@]}
  for ((j = 0; j < count; j++)); do
    kind=${kinds[(i + j) % count]}
    rm -rf "$tmp/world"
    demo_world "$tmp/world"
    set_command "$kind"
    "${pin[@]}" "$measure" -o "$tmp/result" "${cmd[@]}" >/dev/null 2>"$tmp/stderr" </dev/null || true
    read -r us kib status <"$tmp/result"
    if [[ "$status" != "$(expected_status "$kind")" ]]; then
      echo "$kind ended with status $status (expected $(expected_status "$kind"))" >&2
      cat "$tmp/stderr" >&2
      exit 1
    fi
    wall[$kind]+="$us "
    rss[$kind]+="$kib "
  done
done

median() { tr ' ' '\n' | grep . | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
# quartiles: the first and third quartile (nearest rank).
quartiles() { tr ' ' '\n' | grep . | sort -g | awk '{v[NR] = $1} END {q1 = int((NR + 3) / 4); q3 = int((3 * NR + 3) / 4); printf "%.3f-%.3f", v[q1], v[q3]}'; }
maximum() { tr ' ' '\n' | grep . | sort -n | tail -1; }
ms() { awk -v us="$1" 'BEGIN {printf "%7.2f ms", us / 1000}'; }
mib() { awk -v kib="$1" 'BEGIN {printf "%5.2f MiB", kib / 1024}'; }
# ratios A B: each round's ratio of kind A's time to kind B's.
ratios() {
  paste -d ' ' <(tr ' ' '\n' <<<"${wall[$1]}" | grep .) <(tr ' ' '\n' <<<"${wall[$2]}" | grep .) |
    awk '{printf "%.6f ", $1 / $2}'
}

declare -A med
for kind in "${kinds[@]}"; do
  med[$kind]=$(median <<<"${wall[$kind]}")
done

what="host build"
[[ $release == 1 ]] && what="release build"
[[ -n "${MORVIK_BENCH_TOOL:-}" ]] && what="$MORVIK_BENCH_TOOL"
load="idle"
[[ $contention == 1 ]] && load="pinned to CPUs 0-1 beside four busy loops there"
printf 'Whole passing run, %d rounds, medians (wall time; peak resident set, median and max)\n' "$n"
printf '  morvik: %s; %s\n' "$what" "$load"
row() {  # row KIND LABEL
  printf '  %-44s %s   %s  (max %s)\n' "$2" "$(ms "${med[$1]}")" \
    "$(mib "$(median <<<"${rss[$1]}")")" "$(mib "$(maximum <<<"${rss[$1]}")")"
}
row morvik "morvik (loopback build)"
[[ -n "$other" ]] && row other "other build (MORVIK_BENCH_OTHER)"
row floor "floor (floor.cpp)"
[[ $pair == 0 ]] && row shell "shell script (sequence.sh, curl and jq)"

ratio_target=1.00
[[ $release == 1 ]] && ratio_target=0.95
[[ $contention == 1 ]] && ratio_target=1.05
rss_target_kib=8192
missed=0
# judge WHAT VALUE LIMIT LIMIT_TEXT: one line with the figure, its target (at
# most LIMIT) and whether it is met; counts a miss.
judge() {
  local verdict=met
  if ! awk -v v="$2" -v t="$3" 'BEGIN {exit !(v <= t)}'; then
    verdict=MISSED
    missed=$((missed + 1))
  fi
  printf '  %-54s target at most %-9s %s\n' "$1" "$4" "$verdict"
}
printf '\nTargets\n'
tool_ratios=$(ratios morvik floor)
judge "$(printf 'morvik / floor = %.3f (rounds: quartiles %s)' "$(median <<<"$tool_ratios")" "$(quartiles <<<"$tool_ratios")")" \
  "$(median <<<"$tool_ratios")" "$ratio_target" "$ratio_target"
peak=$(maximum <<<"${rss[morvik]}")
judge "morvik peak resident set = $(mib "$peak")" "$peak" "$rss_target_kib" "$(mib "$rss_target_kib")"
printf '\nInformation (no target)\n'
if [[ -n "$other" ]]; then
  other_ratios=$(ratios other floor)
  printf '  other / floor = %.3f (rounds: quartiles %s)\n' "$(median <<<"$other_ratios")" "$(quartiles <<<"$other_ratios")"
fi
awk -v t="${med[morvik]}" -v f="${med[floor]}" 'BEGIN {printf "  morvik / floor, ratio of the medians = %.3f\n", t / f}'
if [[ $pair == 0 ]]; then
  awk -v t="${med[morvik]}" -v s="${med[shell]}" 'BEGIN {printf "  shell / morvik = %.2f\n", s / t}'
  printf '\nWhere the time goes (medians)\n'
  row floor-none "start and exit of a C++ program"
  row start "morvik up to its first failure (no nordvpn)"
  row floor-trust "trust store, test CA (SSL_CERT_FILE)"
  if [[ -n "${med[floor-trust-system]:-}" ]]; then
    row floor-trust-system "trust store, system bundle file"
    row floor-trust-dir "trust store, system hashed dir (lazy)"
  fi
  row floor-https "trust store and two verified HTTPS GETs"
  row floor-children "the seven commands (simulator is bash)"
  row curl "shell script's share: one curl GET"
  row jq "shell script's share: one jq call"
fi
if [[ $missed -gt 0 ]]; then
  printf '\n%d target(s) missed\n' "$missed"
  exit 1
fi
printf '\nevery target met\n'
