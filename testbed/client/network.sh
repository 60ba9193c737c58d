# shellcheck shell=bash
# shellcheck disable=SC2034  # status: the exit status of testbed/client/nordvpn
# network.sh: the client simulator as the world's client (sourced by
# testbed/client/nordvpn when world.env sits beside it; testbed/world/world.sh
# puts it there): status, connect, disconnect and the kill switch change
# home's network for real, with the real client's texts.
#
#   status                 Connected when the tunnel interface is there; its
#                          exit is the tunnel's real peer
#   connect [COUNTRY]      a WireGuard tunnel (wireguard-go) to the exit of
#                          COUNTRY (default Switzerland); all of home's traffic
#                          and its DNS go through it
#   disconnect             removes the tunnel; home's own route and DNS again
#   set killswitch on|off  loads or removes home's nftables rules: with them,
#                          home sends nothing but the tunnel and its UDP to the
#                          exits
#
# With WORLD_LEAK set, the tunnel takes no traffic and the kill switch lets
# home's own link through: the client says it did what it did not.

state=$WORLD_DIR/client
log=$WORLD_DIR/logs/client.log
table=morvik_killswitch

# exit_of FIELD VALUE: sets EXIT_* from the exits line whose FIELD (1 country,
# 3 address) is VALUE.
exit_of() {
  local country code address key number city
  while read -r country code address key number city; do
    [[ "$country" == \#* ]] && continue
    local fields=("" "$country" "$code" "$address")
    if [[ "${fields[$1]}" == "$2" ]]; then
      EXIT_COUNTRY=$country EXIT_ADDRESS=$address EXIT_KEY=$key
      EXIT_NUMBER=$number EXIT_CITY=$city
      EXIT_HOST="$code$number.nordvpn.com"
      EXIT_SERVER="$country #$number ($EXIT_HOST)"
      return 0
    fi
  done <"$WORLD_DIR/exits"
  return 1
}

tunnel_up() { ip link show dev "$WORLD_TUN" >/dev/null 2>&1; }

# wait_for TRIES CMD...: CMD every 0.1 s until it succeeds, at most TRIES times
# and for at most TRIES tenths of a second and 2 seconds more.
wait_for() {
  local tries=$1 i deadline
  shift
  deadline=$((${EPOCHREALTIME/./} + tries * 100000 + 2000000))
  for ((i = 0; i < tries && ${EPOCHREALTIME/./} < deadline; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

set_dns() {  # written in place: /etc/resolv.conf is the world's bound file
  printf 'nameserver %s\n' "$1" >/etc/resolv.conf
}

# shellcheck disable=SC2317  # run through wait_for
handshake_done() {
  local key stamp
  read -r key stamp < <(wg show "$WORLD_TUN" latest-handshakes)
  [[ -n "${stamp:-}" && "$stamp" != 0 ]]
}

tear_down() {
  local pid=
  [[ -f "$state/wg.pid" ]] && read -r pid <"$state/wg.pid"
  # Only the tunnel's own process, never a process that took over its pid.
  local comm=
  [[ -n "$pid" ]] && read -r comm <"/proc/$pid/comm" 2>/dev/null
  [[ "$comm" == wireguard-go ]] || pid=
  ip route replace default via "$WORLD_ISP_GATEWAY" 2>>"$log"
  [[ -f "$state/endpoint" ]] && ip route del "$(cat "$state/endpoint")/32" 2>>"$log"
  if [[ -n "$pid" ]]; then
    kill -TERM "$pid" 2>/dev/null
    # shellcheck disable=SC2016  # expanded by the inner shell
    wait_for 30 bash -c '! ip link show dev "$1"' _ "$WORLD_TUN" || kill -KILL "$pid" 2>/dev/null
  fi
  tunnel_up && ip link del "$WORLD_TUN" 2>>"$log"
  rm -f "$state/wg.pid" "$state/endpoint" "$state/country" "/run/wireguard/$WORLD_TUN.sock"
  set_dns "$WORLD_DNS"
}

do_status() {
  if ! tunnel_up; then
    text_status Disconnected
    return
  fi
  local key endpoint country=
  read -r key endpoint < <(wg show "$WORLD_TUN" endpoints)
  endpoint=${endpoint%:*}
  # The server it connected to, when the tunnel's peer is still that one.
  [[ -f "$state/country" ]] && read -r country <"$state/country"
  if ! { exit_of 1 "$country" && [[ "$EXIT_ADDRESS" == "$endpoint" ]]; } && ! exit_of 3 "$endpoint"; then
    text_status Connecting
    return
  fi
  text_status Connected "$EXIT_COUNTRY" "$EXIT_NUMBER" "$EXIT_HOST" "$EXIT_ADDRESS" "$EXIT_CITY"
}

do_disconnect() {
  if ! tunnel_up; then
    client_say not_connected  # the real client's status for it is 0
    return
  fi
  tear_down
  client_say disconnected
}

do_connect() {
  if ! exit_of 1 "${1:-Switzerland}"; then
    client_say no_server
    status=1
    return
  fi
  tunnel_up && tear_down
  client_say connecting server="$EXIT_SERVER"
  wireguard-go -f "$WORLD_TUN" </dev/null >>"$WORLD_DIR/logs/home-wg.log" 2>&1 &
  printf '%s\n' "$!" >"$state/wg.pid"
  if ! wait_for 50 test -S "/run/wireguard/$WORLD_TUN.sock" ||
    ! wg set "$WORLD_TUN" private-key "$WORLD_DIR/keys/home" \
      peer "$EXIT_KEY" endpoint "$EXIT_ADDRESS:51820" allowed-ips 0.0.0.0/0 2>>"$log" ||
    ! ip addr add 10.5.0.2/32 dev "$WORLD_TUN" 2>>"$log" ||
    ! ip link set "$WORLD_TUN" up 2>>"$log"; then
    tear_down
    client_say connect_failed
    status=1
    return
  fi
  printf '%s\n' "$EXIT_ADDRESS" >"$state/endpoint"
  printf '%s\n' "$EXIT_COUNTRY" >"$state/country"
  if [[ -z "$WORLD_LEAK" ]]; then
    ip route add "$EXIT_ADDRESS/32" via "$WORLD_ISP_GATEWAY" 2>>"$log"
    ip route replace default dev "$WORLD_TUN" 2>>"$log"
    set_dns 10.5.0.1
  fi
  # The first keepalive starts the handshake; wait for it a little (one
  # handshake retry of WireGuard's 5 s), as the client does before it reports.
  wg set "$WORLD_TUN" peer "$EXIT_KEY" persistent-keepalive 25 2>>"$log"
  wait_for 60 handshake_done
  client_say connected server="$EXIT_SERVER"
}

killswitch_rules() {
  local exits=() country code address rest
  while read -r country code address rest; do
    [[ "$country" == \#* ]] || exits+=("$address")
  done <"$WORLD_DIR/exits"
  local IFS=,
  local leak=
  [[ -n "$WORLD_LEAK" ]] && leak='oifname "up0" accept'
  cat <<EOF
table inet $table {
  chain output {
    type filter hook output priority filter; policy drop;
    oifname "lo" accept
    oifname "$WORLD_TUN" accept
    ip daddr { ${exits[*]} } udp dport 51820 accept
    $leak
  }
  chain input {
    type filter hook input priority filter; policy drop;
    iifname "lo" accept
    iifname "$WORLD_TUN" accept
    ip saddr { ${exits[*]} } udp sport 51820 accept
    ct state established,related accept
  }
}
EOF
}

killswitch_now() {
  REPLY=disabled
  nft list table inet "$table" >/dev/null 2>&1 && REPLY=enabled
}

killswitch_write() {
  if [[ "$1" == enabled ]]; then
    killswitch_rules | nft -f - 2>>"$log" || { client_say daemon_unreachable; return 1; }
  else
    nft delete table inet "$table" 2>>"$log" || { client_say daemon_unreachable; return 1; }
  fi
}
