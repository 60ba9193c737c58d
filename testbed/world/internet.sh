# shellcheck shell=bash
# internet.sh: the world's public services, shared by testbed/world/world.sh
# and the tests that run installed packages in Debian roots (sourced, not
# run). Addresses from the documentation ranges:
#   192.0.2.10 icanhazip.com, 192.0.2.20 ipleak.net, 192.0.2.53 their DNS
#
#   internet_certs DIR       the test CA and the leaf "world" for both names
#                            (testbed/service/make_certs.sh)
#   internet_dns NS LOG PIDFILE
#                            starts the DNS server on 192.0.2.53 in network
#                            namespace NS ("" for this shell's own) in the
#                            background, its output appended to LOG
#   internet_https NS LOG SERVICE CERTS TLS_MAX ADDRESS ROUTE...
#                            starts the TLS test service SERVICE on ADDRESS
#                            port 443 with the leaf "world" and ROUTEs, the
#                            same way; it prints "listening 443" to LOG once
#                            it is ready
#   internet_wait LOG WHAT TRIES CMD...
#                            a bounded wait for CMD to succeed
# The caller gives the namespace those addresses and removes what it started.

INTERNET_SRC=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# internet_wait LOG WHAT TRIES CMD...: runs CMD every 0.1 s until it
# succeeds, at most TRIES times and for at most TRIES tenths of a second and
# 5 seconds more; on giving up, tells the function LOG so and fails.
internet_wait() {
  local log=$1 what=$2 tries=$3 i deadline
  shift 3
  deadline=$((${EPOCHREALTIME/./} + tries * 100000 + 5000000))
  for ((i = 0; i < tries && ${EPOCHREALTIME/./} < deadline; i++)); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  "$log" "gave up waiting for $what after $i tries"
  return 1
}

# internet_in NS CMD...: CMD in network namespace NS, or here when NS is "".
internet_in() {
  local ns=$1
  shift
  if [[ -n "$ns" ]]; then
    ip netns exec "$ns" "$@"
  else
    "$@"
  fi
}

internet_certs() {
  sh "$INTERNET_SRC/testbed/service/make_certs.sh" "$1" world "DNS:icanhazip.com,DNS:ipleak.net"
}

internet_dns() {
  internet_in "$1" dnsmasq --keep-in-foreground --conf-file=/dev/null --user=root \
    --pid-file="$3" --no-resolv --no-hosts --bind-interfaces \
    --listen-address=192.0.2.53 --address=/#/ \
    --host-record=icanhazip.com,192.0.2.10,2001:db8::10 \
    --host-record=ipleak.net,192.0.2.20,2001:db8::20 </dev/null >>"$2" 2>&1 &
}

internet_https() {
  local ns=$1 log=$2 service=$3 certs=$4 tls_max=$5 address=$6
  shift 6
  # The service ends when its parent does; a shell stays its parent, so that
  # a world started by hand outlives the command that started it.
  # shellcheck disable=SC2016  # expanded by the inner shell
  internet_in "$ns" sh -c '"$@"; :' sh "$service" --certs "$certs" --leaf world --tls-max "$tls_max" \
    --bind "$address" --port 443 "$@" </dev/null >>"$log" 2>&1 &
}
