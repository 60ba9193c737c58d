#!/usr/bin/env bash
# run.sh BUILD_DIR [TOOL]: the tool's wall time and peak resident memory for
# each hostile answer of the local TLS service (served as the address-echo
# service), and for a normal passing run. TOOL defaults to the build's
# morvik-loopback; give an older build's to compare (it must ask the same
# port). Each run is bounded: 200 s and 4 GiB of address space.
set -euo pipefail
export LC_ALL=C

if [[ $# -lt 1 || $# -gt 2 ]]; then
  echo "usage: $0 BUILD_DIR [TOOL]" >&2
  exit 2
fi
build=$1
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=scripts/demo-services.sh
. "$source_dir/scripts/demo-services.sh"
demo_port "$build"
tool=${2:-$(demo_find "$build" morvik-loopback)}
service=$(demo_find "$build" morvik_test_service)

prlimit=$(command -v prlimit)
timeout=$(command -v timeout)
time=/usr/bin/time
if [[ ! -x $time ]]; then
  echo "$time is needed (apt-get install time)" >&2
  exit 1
fi

tmp=
# shellcheck disable=SC2317  # run by the traps
cleanup() {
  trap '' INT TERM HUP  # a second interrupt must not cut the clean-up short
  demo_stop_service
  if [[ -n "$tmp" ]]; then rm -rf "$tmp"; fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

tmp=$(mktemp -d "${TMPDIR:-/tmp}/morvik-hostile.XXXXXX")
sh "$source_dir/tests/tls_service/make_certs.sh" "$tmp/certs"
demo_answers "$tmp"
mkdir "$tmp/bin"
ln -s "$source_dir/tests/sim/nordvpn" "$tmp/bin/nordvpn"
ln -s "$(command -v uname)" "$tmp/bin/uname"
export SSL_CERT_FILE=$tmp/certs/ca.pem

# A body of exactly n bytes framed by Content-Length.
sized() {
  { printf 'HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n' "$1"
    head -c "$1" /dev/zero | tr '\0' '7'; } >"$tmp/sized-$1.http"
  printf '%s' "$tmp/sized-$1.http"
}
limit=$((16 * 1024 * 1024))

# measure TITLE [--leaf L] ROUTE...: one run of the tool; prints a row.
measure() {
  local title=$1 leaf=localhost
  shift
  if [[ $1 == --leaf ]]; then leaf=$2; shift 2; fi
  demo_world "$tmp/sim"
  demo_start_service "$service" "$tmp/certs" --leaf "$leaf" "$@" "/json/=file:$tmp/zurich.http"
  local out status=0
  out=$( { "$prlimit" --as=$((4 << 30)) -- "$time" -f '%e %M' "$timeout" -s KILL 200 \
             env -i PATH="$tmp/bin" HOME="$tmp" NORDVPN_SIM_DIR="$tmp/sim" SSL_CERT_FILE="$SSL_CERT_FILE" "$tool" >/dev/null; } 2>&1 ) || status=$?
  demo_stop_service
  local last
  last=$(printf '%s\n' "$out" | tail -n 1)
  printf '  %-34s %8s s %9s KiB  (status %s)\n' "$title" "${last% *}" "${last#* }" "$status"
}

echo "tool: $tool"
measure "normal passing run" "/=file:$tmp/address.http"
measure "endless body, Content-Length" "/=endless:length"
measure "endless body, chunked" "/=endless:chunked"
measure "endless body, until close" "/=endless:close"
measure "body at the limit (16 MiB)" "/=file:$(sized $limit)"
measure "body one byte over the limit" "/=file:$(sized $((limit + 1)))"
measure "gzip bomb (256 MiB of zeros)" "/=gzip-zeros:268435456"
measure "gzip bomb (1 GiB of zeros)" "/=gzip-zeros:1073741824"
measure "endless blanks after a chunk size" "/=blanks"
measure "drip in the head (1 byte / 9 s)" "/=drip:9000:0:$tmp/address.http"
measure "drip in the body (1 byte / 9 s)" "/=drip:9000:$(( $(wc -c <"$tmp/address.http") - 12 )):$tmp/address.http"
measure "certificate with only a common name" --leaf common-name-only "/=file:$tmp/address.http"
