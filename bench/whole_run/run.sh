#!/usr/bin/env bash
# run.sh BUILD_DIR [N]: the whole passing run, N times (default 20) each,
# alternating, and the medians.
#
# Compared, against the nordvpn client simulator and the local TLS service
# (the passing world: connected to Germany with the kill switch on, the VPN
# lands in Zurich):
#   morvik  the loopback build of the tool
#   floor   floor.cpp: the same seven commands and two verified HTTPS GETs,
#           with nothing else
#   shell   sequence.sh: the sequence written with curl and jq
# and, to say where the time goes, shares of the floor's work (floor.cpp's
# modes, the trust store also from the system's bundle file and from its
# hashed directory), the tool's own start (run with no nordvpn on PATH:
# banner, system line, first failure), and one curl and one jq run.
#
# MORVIK_BENCH_TOOL names another loopback build of the tool to time in its
# place, e.g. the release's (build/release-work/amd64/build/src/morvik/
# morvik-loopback, built by MORVIK_LOOPBACK_PORT=PORT make release with
# BUILD_DIR's port).
#
# Wall time and peak resident set come from measure.cpp (monotonic clock;
# getrusage RUSAGE_CHILDREN, so the peak is that of the largest process of
# the run, which is the tool itself). Output is thrown away. Uses the loopback
# build's port (MORVIK_LOOPBACK_PORT), holding its lock (one run at a time:
# testbed/service/demo-services.sh), and needs localhost to resolve.
set -euo pipefail
export LC_ALL=C

if [[ $# -lt 1 || $# -gt 2 ]]; then
  echo "usage: $0 BUILD_DIR [N]" >&2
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
for needed in curl jq; do
  if ! command -v "$needed" >/dev/null; then
    echo "$needed is needed for the shell script's run (apt-get install curl jq)" >&2
    exit 1
  fi
done
demo_port "$build"
tool=${MORVIK_BENCH_TOOL:-$(demo_find "$build" morvik-loopback)}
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

base_path="$tmp/bin:$PATH"
unset NO_COLOR COLOR_DEBUG_MODE FORCE_COLOR COLORTERM
# A home of the run's own: the client simulator makes its folder there.
export HOME="$tmp/home" TERM=xterm-256color NORDVPN_SIM_DIR="$tmp/world" SSL_CERT_FILE="$tmp/certs/ca.pem"
system_bundle=/etc/ssl/certs/ca-certificates.crt

kinds=(morvik floor shell start floor-none floor-trust floor-https floor-children curl jq)
[[ -r "$system_bundle" ]] && kinds+=(floor-trust-system floor-trust-dir)
# set_command KIND: sets cmd to the command line of KIND.
set_command() {
  case "$1" in
    morvik) cmd=(env PATH="$base_path" "$tool") ;;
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
    "$measure" -o "$tmp/result" "${cmd[@]}" >/dev/null 2>"$tmp/stderr" </dev/null || true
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

median() { tr ' ' '\n' | grep . | sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
maximum() { tr ' ' '\n' | grep . | sort -n | tail -1; }
ms() { awk -v us="$1" 'BEGIN {printf "%7.2f ms", us / 1000}'; }
mib() { awk -v kib="$1" 'BEGIN {printf "%5.2f MiB", kib / 1024}'; }

declare -A med
for kind in "${kinds[@]}"; do
  med[$kind]=$(median <<<"${wall[$kind]}")
done

printf 'Whole passing run, %d rounds, medians (wall time; peak resident set, median and max)\n' "$n"
row() {  # row KIND LABEL
  printf '  %-44s %s   %s  (max %s)\n' "$2" "$(ms "${med[$1]}")" \
    "$(mib "$(median <<<"${rss[$1]}")")" "$(mib "$(maximum <<<"${rss[$1]}")")"
}
row morvik "morvik (loopback build)"
row floor "floor (floor.cpp)"
row shell "shell script (sequence.sh, curl and jq)"
awk -v t="${med[morvik]}" -v f="${med[floor]}" -v s="${med[shell]}" 'BEGIN {
  printf "  morvik / floor = %.3f (target at most 1.10)\n", t / f
  printf "  shell / morvik = %.2f (target at least 2.5)\n", s / t
}'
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
