#!/usr/bin/env bash
# run.sh [--json] BUILD_DIR [TOOL]: the tool's wall time, CPU time (user +
# system) and peak resident memory for each hostile answer of the local TLS
# service (served as the address-echo service), for JSON answers of hostile
# shapes at the body limit (served as the geolocation service), and for a
# normal passing run. --json runs only the normal run and the JSON answers.
# TOOL defaults to the build's morvik-loopback; give an older build's to
# compare (it must ask the same port). Each run is bounded: 200 s and 4 GiB of
# address space. It holds the port's lock while it runs (one run at a time:
# testbed/service/demo-services.sh) and needs localhost to resolve.
set -euo pipefail
export LC_ALL=C

json_only=false
if [[ ${1:-} == --json ]]; then
  json_only=true
  shift
fi
if [[ $# -lt 1 || $# -gt 2 ]]; then
  echo "usage: $0 [--json] BUILD_DIR [TOOL]" >&2
  exit 2
fi
build=$1
# shellcheck source=scripts/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
source_dir=$MORVIK_SOURCE_DIR
# shellcheck source=testbed/service/demo-services.sh
. "$source_dir/testbed/service/demo-services.sh"
"$source_dir/scripts/check-localhost.sh" || exit 1
demo_port "$build"
tool=${2:-$(demo_find "$build" morvik-loopback)}
service=$(demo_find "$build" morvik_test_service)
demo_lock_port || exit 1

prlimit=$(command -v prlimit)
timeout=$(command -v timeout)
time=/usr/bin/time
if [[ ! -x $time ]]; then
  echo "$time is needed (apt-get install time)" >&2
  exit 1
fi

tmp=
temp_dir tmp hostile
at_exit demo_stop_service
sh "$source_dir/testbed/service/make_certs.sh" "$tmp/certs"
demo_answers "$tmp"
mkdir "$tmp/bin"
ln -s "$source_dir/testbed/client/nordvpn" "$tmp/bin/nordvpn"
ln -s "$(command -v uname)" "$tmp/bin/uname"
export SSL_CERT_FILE=$tmp/certs/ca.pem

# A body of exactly n bytes framed by Content-Length.
sized() {
  { printf 'HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n' "$1"
    head -c "$1" /dev/zero | tr '\0' '7'; } >"$tmp/sized-$1.http"
  printf '%s' "$tmp/sized-$1.http"
}
limit=$((16 * 1024 * 1024))

# json_body KIND UNIT [MEMBER]: a JSON object of exactly $limit bytes on
# standard output, holding the Zurich place. KIND members: the eight members,
# then the member UNIT again and again (a %x in UNIT counts the copies in
# hex). KIND string: the other seven members, then MEMBER holding a string of
# UNIT again and again. KIND blanks: the eight members only. Blanks before the
# closing brace fill up to the limit.
json_body() {
  JSON_UNIT=$2 awk -v kind="$1" -v member="${3:-}" -v limit="$limit" '
    function put(s) { printf "%s", s; n += length(s) }
    BEGIN {
      split("ip country_code country_name region_code region_name continent_code continent_name city_name", keys, " ")
      split("185.0.2.1 CH Switzerland ZH Zurich EU Europe Zurich", values, " ")
      unit = ENVIRON["JSON_UNIT"]
      put("{")
      for (k = 1; k <= 8; ++k) {
        if (keys[k] == member) continue
        put((n > 1 ? "," : "") "\"" keys[k] "\":\"" values[k] "\"")
      }
      if (kind == "string") {
        put(",\"" member "\":\"")
        while (n + length(unit) + 2 <= limit) put(unit)
        put("\"")
      } else if (kind == "members") {
        for (i = 0;; ++i) {
          u = sprintf(unit, i)
          if (n + length(u) + 1 > limit) break
          put(u)
        }
      }
      blanks = " "
      while (length(blanks) < 65536) blanks = blanks blanks
      while (n + length(blanks) < limit) put(blanks)
      while (n < limit - 1) put(" ")
      put("}")
    }'
}

# json_answer NAME [--gzip] KIND UNIT [MEMBER]: writes $tmp/json-NAME.http,
# a whole answer whose body is json_body's (gzip-compressed with --gzip) and
# prints its path.
json_answer() {
  local name=$1 encoding=
  shift
  if [[ $1 == --gzip ]]; then encoding=$'Content-Encoding: gzip\r\n'; shift; fi
  json_body "$@" >"$tmp/json-$name.body"
  if [[ -n $encoding ]]; then gzip -n -c "$tmp/json-$name.body" >"$tmp/json-$name.gz"; mv "$tmp/json-$name.gz" "$tmp/json-$name.body"; fi
  { printf 'HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n%sContent-Length: %d\r\nConnection: close\r\n\r\n' \
      "$encoding" "$(wc -c <"$tmp/json-$name.body")"
    cat "$tmp/json-$name.body"; } >"$tmp/json-$name.http"
  rm "$tmp/json-$name.body"
  printf '%s' "$tmp/json-$name.http"
}

# measure TITLE [--leaf L] [--json FILE] ROUTE...: one run of the tool; prints
# a row. --json FILE is the geolocation service's answer (default: Zurich).
measure() {
  local title=$1 leaf=localhost json=$tmp/zurich.http
  shift
  if [[ $1 == --leaf ]]; then leaf=$2; shift 2; fi
  if [[ $1 == --json ]]; then json=$2; shift 2; fi
  demo_world "$tmp/sim"
  demo_start_service "$service" "$tmp/certs" --leaf "$leaf" "$@" "/json/=file:$json"
  local out status=0
  out=$( { "$prlimit" --as=$((4 << 30)) -- "$time" -f '%e %U %S %M' "$timeout" -s KILL 200 \
             env -i PATH="$tmp/bin" HOME="$tmp" NORDVPN_SIM_DIR="$tmp/sim" SSL_CERT_FILE="$SSL_CERT_FILE" "$tool" >/dev/null; } 2>&1 ) || status=$?
  demo_stop_service
  local wall user sys rss
  read -r wall user sys rss < <(printf '%s\n' "$out" | tail -n 1)
  printf '  %-38s %7s s %6.2f s CPU %9s KiB  (status %s)\n' "$title" "$wall" "$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" "$rss" "$status"
}

echo "tool: $tool"
measure "normal passing run" "/=file:$tmp/address.http"

echo "JSON answers of 16 MiB (the body limit) from the geolocation service:"
address="/=file:$tmp/address.http"
measure "the place, then blanks (body alone)" --json "$(json_answer blanks blanks '')" "$address"
measure "tiny members, distinct keys" --json "$(json_answer distinct members ',"%x":1')" "$address"
measure "tiny members, empty keys" --json "$(json_answer empty members ',"":0')" "$address"
measure "tiny members, gzip-compressed" --json "$(json_answer gzip --gzip members ',"%x":1')" "$address"
measure "duplicate keys (city_name)" --json "$(json_answer duplicates members ',"city_name":"Bern"')" "$address"
measure "duplicate escaped keys (city_name)" --json "$(json_answer escaped members ',"\u0063ity_name":"Bern"')" "$address"
measure "arrays nested 300 levels" --json "$(json_answer arrays members ',"n":'"$(printf '[%.0s' {1..299})$(printf ']%.0s' {1..299})")" "$address"
measure "objects nested 300 levels" --json "$(json_answer objects members ',"n":'"$(printf '{"a":%.0s' {1..298})0$(printf '}%.0s' {1..298})")" "$address"
measure "city_name of \\u00e9 escapes" --json "$(json_answer accents string '\u00e9' city_name)" "$address"
measure "city_name of surrogate pairs" --json "$(json_answer pairs string '\ud83d\ude00' city_name)" "$address"
measure "city_name of plain bytes" --json "$(json_answer city string 7 city_name)" "$address"
measure "ip of plain bytes" --json "$(json_answer plain string 7 ip)" "$address"
if $json_only; then exit 0; fi

echo "Hostile answers from the address-echo service:"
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
