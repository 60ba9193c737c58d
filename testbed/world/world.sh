#!/usr/bin/env bash
# world.sh: a small real network made of Linux network namespaces, for running
# the shipped tool as a user runs it. Needs root and the packages of
# scripts/ensure-deps.sh world.
#
#   testbed/world/world.sh start [OPTION...]   builds a world, prints its name
#   testbed/world/world.sh stop NAME           removes it and everything it made
#   testbed/world/world.sh home NAME CMD...    runs CMD on the home machine
#   testbed/world/world.sh leftovers [NAME]    lists what is left of worlds
#
# Sourced (". testbed/world/world.sh") it gives the functions world_start,
# world_stop, world_home, world_leftovers, world_missing, world_sweep,
# world_programs and world_scenario (the scenarios of scenarios.tsv);
# world_start then sets WORLD_NAME and WORLD_DIR, and a world whose owner
# process has gone is removed by the next world_sweep.
#
# The world (addresses from the documentation ranges; nothing is linked to the
# machine's own network):
#
#   home 10.77.0.2 --- isp 10.77.0.1 | 198.51.100.7 (NAT) --- internet 198.51.100.1
#   internet: 192.0.2.10 icanhazip.com, 192.0.2.20 ipleak.net, 192.0.2.53 DNS
#   internet 203.0.113.1   --- ch 203.0.113.7   (WireGuard exit, NAT, DNS 10.5.0.1)
#   internet 203.0.113.129 --- de 203.0.113.135 (WireGuard exit, NAT, DNS 10.5.0.1)
#
# Options of start:
#   --service PATH       the TLS test service (default: build/default/...)
#   --tls-max 1.2|1.3    highest TLS version of the two services (1.3)
#   --delay MS[+JITTER]  one-way delay on the isp-internet link (made with a
#                        vde hub switch on each side and wirefilter between)
#   --loss PCT           loss rate on that link, each way
#   --dead-exit CC       exit CC (ch or de) never answers the tunnel
#   --exit-dns-down CC   exit CC runs no DNS server
#   --tunnel-drop-above N
#                        exit ch silently drops tunnel packets above N bytes
#   --leak               the client's tunnel takes no traffic and its kill
#                        switch lets home's own link through
#   --misfiled           the client's Swiss server is the German exit
#   --initial STATE      the client before the run: "Germany" (connected to
#                        Germany, kill switch on; the default) or "off"
#   --fail-at STEP       fails on purpose at STEP (links, exits or ready), to
#                        show that a failed start leaves nothing behind
#
# Every wait is bounded in count and time; a failed step stops with a message
# and the caller's world_stop (or the next world_sweep) removes what was made.

# shellcheck source=scripts/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
WORLD_SRC=$MORVIK_SOURCE_DIR
# shellcheck source=testbed/world/internet.sh
. "$WORLD_SRC/testbed/world/internet.sh"
WORLD_RUN=/run/morvik-world
WORLD_NAME=
WORLD_DIR=

world_log() { printf 'world: %s\n' "$*" >&2; }

# world_programs BUILD_DIR: sets tool and service to the build's morvik and
# morvik_test_service, or says which is not built and fails.
world_programs() {
  tool=$1/src/morvik/morvik
  if [[ ! -x "$tool" ]]; then
    echo "$tool is not built (build the targets morvik and morvik_test_service)" >&2
    return 1
  fi
  service=$(built_program "$1" morvik_test_service) || { echo "$service" >&2; return 1; }
}

# world_user_env: sets the array WORLD_USER_ENV, the env(1) command of a
# user's run on home: nothing of the world's but what home's machine has, and
# the options a sanitizer build's test preset gives it.
world_user_env() {
  WORLD_USER_ENV=(env -i HOME=/root LANG=C.UTF-8 PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
  local var
  for var in ASAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS; do
    [[ -n "${!var:-}" ]] && WORLD_USER_ENV+=("$var=${!var}")
  done
  return 0
}

# world_fail_if_left: for at_exit, after world_stop: when anything of the
# world WORLD_NAME is left, says what and ends the script with status 1.
world_fail_if_left() {
  local left=
  [[ -n "$WORLD_NAME" ]] && left=$(world_leftovers "$WORLD_NAME")
  if [[ -n "$left" ]]; then
    printf 'FAIL: the world %s left this behind:\n%s\n' "$WORLD_NAME" "$left"
    exit 1
  fi
}

# world_begin TOOL SERVICE: the start of a run of TOOL in a fresh world of the
# scenario that world_scenario chose: skips where no world can be made here,
# fails when a program is missing, starts the world (SERVICE answering for
# its services) with its clean-up at exit, and sets WORLD_USER_ENV and
# WORLD_TOOL (world_tool). The caller runs WORLD_TOOL in the background with
# its pid in WORLD_TOOL_PID, which the clean-up stops first.
# shellcheck disable=SC2034  # WORLD_TOOL_PID: set by the caller, read by stop_job
world_begin() {
  local reason f
  if reason=$(world_missing); then
    skip "$reason"
  fi
  for f in "$1" "$2"; do
    [[ -x "$f" ]] || fail "not built: $f"
  done
  WORLD_TOOL_PID=
  at_exit world_fail_if_left
  at_exit world_stop
  at_exit stop_job WORLD_TOOL_PID
  world_sweep
  world_start --owner $$ --service "$2" "${WORLD_OPTIONS[@]}" >/dev/null || fail "the world did not start"
  world_user_env
  world_tool "$1" || fail "cannot copy $1 into the world"
}

# world_tool TOOL: sets WORLD_TOOL to the path on home of a copy of TOOL in
# the world's folder, which home sees whatever the path of TOOL (a clone
# under /root is hidden by home's own /root).
world_tool() {
  WORLD_TOOL=$WORLD_DIR/program/morvik
  cp "$1" "$WORLD_TOOL"
}

# world_scenario NAME: sets WORLD_HEADING and the array WORLD_OPTIONS (the
# options of world_start) from NAME's row of scenarios.tsv; fails when there
# is none.
# shellcheck disable=SC2034  # WORLD_HEADING and WORLD_OPTIONS: for the caller
world_scenario() {
  local name options heading
  while IFS=$'\t' read -r name options heading; do
    [[ "$name" == "$1" ]] || continue
    WORLD_HEADING=$heading
    WORLD_OPTIONS=()
    # shellcheck disable=SC2206  # the options are words
    [[ "$options" == - ]] || WORLD_OPTIONS=($options)
    return 0
  done <"$WORLD_SRC/testbed/world/scenarios.tsv"
  return 1
}

# world_missing: prints one line naming what this machine lacks for a world,
# and succeeds; fails silently when nothing is missing.
world_missing() {
  local missing=() cmd
  if [[ $(id -u) -ne 0 ]]; then
    echo "not root (network namespaces, tun devices and nftables need root)"
    return 0
  fi
  for cmd in ip nft wireguard-go wg dnsmasq vde_switch wirefilter unshare openssl; do
    command -v "$cmd" >/dev/null 2>&1 || missing+=("$cmd")
  done
  if [[ ${#missing[@]} -gt 0 ]]; then
    echo "missing programs: ${missing[*]} (install: scripts/ensure-deps.sh world)"
    return 0
  fi
  if [[ ! -c /dev/net/tun ]]; then
    echo "no tun device (/dev/net/tun)"
    return 0
  fi
  # Tried for real, each in a throw-away namespace that ends with its command.
  if ! unshare --net true 2>/dev/null; then
    echo "cannot make network namespaces here (unshare --net fails)"
    return 0
  fi
  if ! unshare --net ip tuntap add mode tun name probe0 2>/dev/null; then
    echo "cannot make tun devices in a network namespace (ip tuntap add fails)"
    return 0
  fi
  if ! unshare --net nft add table inet probe 2>/dev/null; then
    echo "cannot make nftables tables in a network namespace (nft add table fails)"
    return 0
  fi
  # What ip netns exec does before it runs its command, in a throw-away mount
  # namespace: keep its mounts from the rest of the machine (which needs / to
  # be a mount point, as it is not in a plain chroot) and mount a /sys of the
  # network namespace.
  if ! unshare --net --mount mount --make-rslave / 2>/dev/null; then
    echo "/ is not a mount point, which ip netns exec needs (mount --make-rslave / fails; a chroot?)"
    return 0
  fi
  if ! unshare --net --mount /bin/sh -c 'mount --make-rslave / && mount -t sysfs sysfs /sys' 2>/dev/null; then
    echo "cannot mount the /sys of a network namespace, which ip netns exec needs (mount -t sysfs fails)"
    return 0
  fi
  return 1
}

# world_names NAME: sets the names of one world.
world_names() {
  WORLD_NAME=$1
  WORLD_DIR=$WORLD_RUN/$1
  NS_HOME=$1-home NS_ISP=$1-isp NS_INET=$1-inet NS_CH=$1-ch NS_DE=$1-de
  WORLD_NS=("$NS_HOME" "$NS_ISP" "$NS_INET" "$NS_CH" "$NS_DE")
  # wireguard-go's control sockets live in /run/wireguard for the whole
  # machine, so tunnel names are unique across worlds.
  TUN_HOME=${1}h TUN_CH=${1}c TUN_DE=${1}d
}

world_ns_exists() { [[ -e /run/netns/$1 ]]; }

# world_bg NS LOGNAME CMD...: starts CMD in NS in the background, its output to
# a log.
world_bg() {
  local ns=$1 log=$2
  shift 2
  ip netns exec "$ns" "$@" </dev/null >>"$WORLD_DIR/logs/$log.log" 2>&1 &
}

# world_wait WHAT TRIES CMD...: internet_wait, telling world_log.
world_wait() { internet_wait world_log "$@"; }

world_veth() {  # world_veth NS_A DEV_A ADDR_A NS_B DEV_B ADDR_B
  ip link add "$2" netns "$1" type veth peer name "$5" netns "$4" || return 1
  ip -n "$1" addr add "$3" dev "$2" && ip -n "$1" link set "$2" up || return 1
  ip -n "$4" addr add "$6" dev "$5" && ip -n "$4" link set "$5" up
}

# world_vde_link NS_A DEV_A ADDR_A NS_B DEV_B ADDR_B DELAY LOSS: the same link
# made of two taps, each on its own vde hub switch, joined by wirefilter.
world_vde_link() {
  local d=$WORLD_DIR/vde filter=()
  mkdir -p "$d"
  ip netns exec "$1" vde_switch --hub --tap "$2" --sock "$d/a.sw" --daemon --pidfile "$d/a.pid" \
    </dev/null >>"$WORLD_DIR/logs/vde.log" 2>&1 || return 1
  ip netns exec "$4" vde_switch --hub --tap "$5" --sock "$d/b.sw" --daemon --pidfile "$d/b.pid" \
    </dev/null >>"$WORLD_DIR/logs/vde.log" 2>&1 || return 1
  [[ -n "$7" ]] && filter+=(--delay "$7")
  [[ -n "$8" ]] && filter+=(--loss "$8")
  ip netns exec "$4" wirefilter --vde-plug "$d/a.sw:$d/b.sw" "${filter[@]}" --daemon --pidfile "$d/filter.pid" \
    </dev/null >>"$WORLD_DIR/logs/vde.log" 2>&1 || return 1
  world_wait "the vde link" 50 test -s "$d/filter.pid" || return 1
  ip -n "$1" addr add "$3" dev "$2" && ip -n "$1" link set "$2" up || return 1
  ip -n "$4" addr add "$6" dev "$5" && ip -n "$4" link set "$5" up
}

world_nat() {  # world_nat NS OUT_DEV: forwards and masquerades out of OUT_DEV
  ip netns exec "$1" sysctl -q -w net.ipv4.ip_forward=1 || return 1
  ip netns exec "$1" nft -f - <<EOF
table ip world_nat {
  chain postrouting {
    type nat hook postrouting priority srcnat; policy accept;
    oifname "$2" masquerade
  }
}
EOF
}

# world_exit CC NS TUN PUBLIC GATEWAY: a WireGuard exit.
world_exit() {
  local cc=$1 ns=$2 tun=$3
  world_bg "$ns" "wg-$cc" wireguard-go -f "$tun" || return 1
  world_wait "the $cc tunnel" 50 test -S "/run/wireguard/$tun.sock" || return 1
  ip netns exec "$ns" wg set "$tun" private-key "$WORLD_DIR/keys/$cc" listen-port 51820 \
    peer "$(cat "$WORLD_DIR/keys/home.pub")" allowed-ips 10.5.0.2/32 || return 1
  ip -n "$ns" addr add 10.5.0.1/24 dev "$tun" && ip -n "$ns" link set "$tun" up || return 1
  world_nat "$ns" up0 || return 1
  if [[ " ${WORLD_DEAD_EXITS:-} " == *" $cc "* ]]; then
    ip netns exec "$ns" nft add table inet world_dead &&
      ip netns exec "$ns" nft 'add chain inet world_dead input { type filter hook input priority 0; policy accept; }' &&
      ip netns exec "$ns" nft add rule inet world_dead input udp dport 51820 drop || return 1
  fi
  if [[ "$cc" == ch && -n "${WORLD_DROP_ABOVE:-}" ]]; then
    ip netns exec "$ns" nft -f - <<EOF || return 1
table inet world_mtu {
  chain forward {
    type filter hook forward priority 0; policy accept;
    iifname "$tun" ip length > $WORLD_DROP_ABOVE drop
    oifname "$tun" ip length > $WORLD_DROP_ABOVE drop
  }
}
EOF
  fi
  if [[ " ${WORLD_DNS_DOWN:-} " != *" $cc "* ]]; then
    world_bg "$ns" "dns-$cc" dnsmasq --keep-in-foreground --conf-file=/dev/null --user=root \
      --pid-file="$WORLD_DIR/dns-$cc.pid" --no-resolv --no-hosts --bind-interfaces \
      --listen-address=10.5.0.1 --server=192.0.2.53 || return 1
  fi
}

# The home machine's /etc: its resolver and its trust store, which hold the
# world's DNS server and the world's CA in place of the machine's.
world_home_etc() {
  local etc=/etc/netns/$NS_HOME
  mkdir -p "$etc/ssl/certs" "$etc/ssl/private" || return 1
  printf 'nameserver 192.0.2.53\n' >"$etc/resolv.conf"
  cp /etc/ssl/openssl.cnf "$etc/ssl/openssl.cnf" 2>/dev/null || true
  cp "$WORLD_DIR/certs/ca.pem" "$etc/ssl/certs/ca-certificates.crt" || return 1
  cp "$WORLD_DIR/certs/ca.pem" "$etc/ssl/certs/morvik-world-ca.pem" || return 1
  openssl rehash "$etc/ssl/certs" >/dev/null 2>&1 || return 1
}

# world_sealed: shows that no namespace of the world has a link out of it and
# that home's routes all lead to world interfaces.
world_sealed() {
  local ns line links=0 peer dev
  for ns in "${WORLD_NS[@]}"; do
    while IFS= read -r line; do
      links=$((links + 1))
      dev=${line#*: }
      dev=${dev%%[:@]*}
      if [[ "$line" == *"link/loopback"* ]]; then continue; fi
      if [[ "$line" == *" veth "* ]]; then
        peer=$(sed -n 's/.* link-netns \([^ ]*\) .*/\1/p' <<<"$line")
        if [[ " ${WORLD_NS[*]} " != *" $peer "* ]]; then
          world_log "$ns: $dev leads out of the world (peer: ${peer:-not a namespace of this world})"
          return 1
        fi
        continue
      fi
      if [[ "$line" == *" tun type "* || "$line" == *"link/none"* ]]; then continue; fi
      world_log "$ns: $dev is not a link of the world: $line"
      return 1
    done < <(ip -n "$ns" -d -o link show)
  done
  while IFS= read -r line; do
    dev=$(sed -n 's/.* dev \([^ ]*\).*/\1/p' <<<"$line")
    if ! ip -n "$NS_HOME" link show dev "$dev" >/dev/null 2>&1; then
      world_log "home routes through $dev, which is not in the world: $line"
      return 1
    fi
  done < <(ip -n "$NS_HOME" route show table all | grep ' dev ')
  WORLD_SEALED="sealed: ${#WORLD_NS[@]} namespaces, $links links, every link and route of home inside the world"
}

world_write_env() {
  cat >"$WORLD_DIR/bin/world.env" <<EOF
# The world of this client (read by nordvpn; written by world.sh).
WORLD_DIR=$WORLD_DIR
WORLD_TUN=$TUN_HOME
WORLD_ISP_GATEWAY=10.77.0.1
WORLD_DNS=192.0.2.53
WORLD_LEAK=${WORLD_LEAK:-}
EOF
  {
    printf '# country code public-address public-key number city\n'
    if [[ -n "${WORLD_MISFILED:-}" ]]; then
      printf 'Switzerland ch 203.0.113.135 %s 412 Zurich\n' "$(cat "$WORLD_DIR/keys/de.pub")"
    else
      printf 'Switzerland ch 203.0.113.7 %s 412 Zurich\n' "$(cat "$WORLD_DIR/keys/ch.pub")"
    fi
    printf 'Germany de 203.0.113.135 %s 838 Frankfurt\n' "$(cat "$WORLD_DIR/keys/de.pub")"
  } >"$WORLD_DIR/exits"
}

# world_home CMD...: runs CMD on the home machine: its network, its /etc, the
# world's client as /usr/local/bin/nordvpn and the world's /root (where the
# client makes its folder), in a mount namespace of its own.
world_home() {
  # shellcheck disable=SC2016  # expanded by the inner shell
  ip netns exec "$NS_HOME" unshare --mount --propagation private \
    /bin/sh -c 'mount --bind "$0" /usr/local/bin && mount --bind "$0/../root" /root && exec "$@"' \
    "$WORLD_DIR/bin" "$@"
}

# world_owner_mark PID: the pid and start time of a process (so that a reused
# pid is not taken for the owner).
world_owner_mark() {
  local stat pid=$1
  read -r stat <"/proc/$pid/stat" 2>/dev/null || return 1
  stat=${stat##*) }
  # shellcheck disable=SC2086  # split into the fields of /proc/PID/stat
  set -- $stat
  printf '%s %s\n' "$pid" "${20}"
}

world_owner_alive() {  # world_owner_alive DIR
  local pid start now
  [[ -f "$1/owner" ]] || return 0  # started by hand: never swept
  read -r pid start <"$1/owner" || return 1
  now=$(world_owner_mark "$pid") || return 1
  [[ "$now" == "$pid $start" ]]
}

# world_sweep: removes every world whose owner has gone (a killed test).
world_sweep() {
  local dir
  for dir in "$WORLD_RUN"/mw*; do
    [[ -d "$dir" ]] || continue
    if ! world_owner_alive "$dir"; then
      world_log "removing the stale world ${dir##*/}"
      (world_stop "${dir##*/}")
    fi
  done
}

world_failing_at() {
  [[ "$WORLD_FAIL_AT" == "$1" ]] || return 1
  world_log "failing on purpose at $1"
}

world_start() {
  local service="$WORLD_SRC/build/default/testbed/service/morvik_test_service"
  local tls_max=1.3 delay='' loss='' initial=Germany owner=''
  WORLD_DEAD_EXITS='' WORLD_DNS_DOWN='' WORLD_DROP_ABOVE='' WORLD_LEAK='' WORLD_MISFILED='' WORLD_FAIL_AT=''
  while [[ $# -gt 0 ]]; do
    case "$1" in
      --service) service=$2; shift ;;
      --tls-max) tls_max=$2; shift ;;
      --delay) delay=$2; shift ;;
      --loss) loss=$2; shift ;;
      --dead-exit) WORLD_DEAD_EXITS+=" $2"; shift ;;
      --exit-dns-down) WORLD_DNS_DOWN+=" $2"; shift ;;
      --tunnel-drop-above) WORLD_DROP_ABOVE=$2; shift ;;
      --leak) WORLD_LEAK=1 ;;
      --misfiled) WORLD_MISFILED=1 ;;
      --fail-at) WORLD_FAIL_AT=$2; shift ;;
      --initial) initial=$2; shift ;;
      --owner) owner=$2; shift ;;
      *) world_log "unknown option $1"; return 2 ;;
    esac
    shift
  done
  if [[ ! -x "$service" ]]; then
    world_log "no TLS test service at $service (build the target morvik_test_service)"
    return 1
  fi
  world_names "mw$$"
  if [[ -e "$WORLD_DIR" ]] || world_ns_exists "$NS_HOME"; then
    world_log "a world named $WORLD_NAME already exists"
    return 1
  fi
  mkdir -p "$WORLD_DIR/logs" "$WORLD_DIR/keys" "$WORLD_DIR/bin" "$WORLD_DIR/client" || return 1
  mkdir -m 0700 "$WORLD_DIR/root" || return 1
  if [[ -n "$owner" ]]; then
    # Renamed into place whole: a sweep running meanwhile never reads it half
    # written (and leaves a world without an owner file alone).
    world_owner_mark "$owner" >"$WORLD_DIR/owner.new" && mv "$WORLD_DIR/owner.new" "$WORLD_DIR/owner" || return 1
  fi

  local ns
  for ns in "${WORLD_NS[@]}"; do
    ip netns add "$ns" || return 1
    ip -n "$ns" link set lo up || return 1
    ip netns exec "$ns" sysctl -q -w net.ipv6.conf.all.disable_ipv6=1 2>/dev/null || true
  done

  # Links.
  world_veth "$NS_HOME" up0 10.77.0.2/24 "$NS_ISP" home0 10.77.0.1/24 || return 1
  if [[ -n "$delay$loss" ]]; then
    world_vde_link "$NS_ISP" up0 198.51.100.7/24 "$NS_INET" isp0 198.51.100.1/24 "$delay" "$loss" || return 1
  else
    world_veth "$NS_ISP" up0 198.51.100.7/24 "$NS_INET" isp0 198.51.100.1/24 || return 1
  fi
  world_veth "$NS_CH" up0 203.0.113.7/28 "$NS_INET" ch0 203.0.113.1/28 || return 1
  world_veth "$NS_DE" up0 203.0.113.135/28 "$NS_INET" de0 203.0.113.129/28 || return 1
  ip -n "$NS_HOME" route add default via 10.77.0.1 || return 1
  ip -n "$NS_ISP" route add default via 198.51.100.1 || return 1
  ip -n "$NS_CH" route add default via 203.0.113.1 || return 1
  ip -n "$NS_DE" route add default via 203.0.113.129 || return 1
  ip netns exec "$NS_INET" sysctl -q -w net.ipv4.ip_forward=1 || return 1
  ip -n "$NS_INET" addr add 192.0.2.10/32 dev lo &&
    ip -n "$NS_INET" addr add 192.0.2.20/32 dev lo &&
    ip -n "$NS_INET" addr add 192.0.2.53/32 dev lo || return 1
  world_nat "$NS_ISP" up0 || return 1
  world_failing_at links && return 1

  # Keys, certificates, home's /etc.
  local who
  for who in home ch de; do
    (umask 077 && wg genkey >"$WORLD_DIR/keys/$who") || return 1
    wg pubkey <"$WORLD_DIR/keys/$who" >"$WORLD_DIR/keys/$who.pub" || return 1
  done
  internet_certs "$WORLD_DIR/certs" || return 1
  world_home_etc || return 1
  # Home mounts its own /root, which hides a clone that lives under /root:
  # home runs copies, kept in the world's folder.
  mkdir "$WORLD_DIR/program" || return 1
  cp "$WORLD_SRC"/testbed/client/{nordvpn,texts.sh,texts.tsv,network.sh} "$WORLD_DIR/program/" || return 1
  ln -s "$WORLD_DIR/program/nordvpn" "$WORLD_DIR/bin/nordvpn" || return 1
  world_write_env || return 1

  # The internet: DNS and the two services.
  internet_dns "$NS_INET" "$WORLD_DIR/logs/dns.log" "$WORLD_DIR/dns.pid" || return 1
  internet_https "$NS_INET" "$WORLD_DIR/logs/address.log" "$service" "$WORLD_DIR/certs" "$tls_max" \
    192.0.2.10 /=peer || return 1
  internet_https "$NS_INET" "$WORLD_DIR/logs/location.log" "$service" "$WORLD_DIR/certs" "$tls_max" \
    192.0.2.20 "/json/=geo:$WORLD_SRC/testbed/world/places.tsv" || return 1

  world_exit ch "$NS_CH" "$TUN_CH" || return 1
  world_exit de "$NS_DE" "$TUN_DE" || return 1
  world_failing_at exits && return 1

  world_wait "the address service" 50 grep -q '^listening' "$WORLD_DIR/logs/address.log" || return 1
  world_wait "the geolocation service" 50 grep -q '^listening' "$WORLD_DIR/logs/location.log" || return 1
  world_wait "the world's DNS" 50 world_home timeout 2 getent ahostsv4 ipleak.net || return 1

  case "$initial" in
    Germany)
      world_home nordvpn connect Germany >/dev/null || { world_log "the client could not connect to Germany"; return 1; }
      world_home nordvpn set killswitch on >/dev/null || { world_log "the client could not set the kill switch"; return 1; }
      ;;
    off) ;;
    *) world_log "unknown initial state $initial"; return 2 ;;
  esac
  world_failing_at ready && return 1
  # Last, just before the run: nothing the world sends can leave it.
  world_sealed || return 1
  : >"$WORLD_DIR/calls"
  printf '%s\n' "$WORLD_NAME"
}

# world_stop NAME: ends every process in the world's namespaces, removes the
# namespaces (with their links and rules), home's /etc and the run directory.
world_stop() {
  local name=${1:-$WORLD_NAME} ns pids=() left i f
  [[ -n "$name" ]] || return 0
  world_names "$name"
  for ns in "${WORLD_NS[@]}"; do
    world_ns_exists "$ns" || continue
    read -r -d '' -a pids < <(ip netns pids "$ns" 2>/dev/null)
    [[ ${#pids[@]} -gt 0 ]] && kill -TERM "${pids[@]}" 2>/dev/null
  done
  # Every process of the world (daemons included) sits in one of its
  # namespaces, so these are all of them, and nothing else.
  for ((i = 0; i < 30; i++)); do
    left=''
    for ns in "${WORLD_NS[@]}"; do
      world_ns_exists "$ns" && left+=$(ip netns pids "$ns" 2>/dev/null)
    done
    [[ -z "$left" ]] && break
    sleep 0.1
  done
  for ns in "${WORLD_NS[@]}"; do
    world_ns_exists "$ns" || continue
    read -r -d '' -a pids < <(ip netns pids "$ns" 2>/dev/null)
    [[ ${#pids[@]} -gt 0 ]] && kill -KILL "${pids[@]}" 2>/dev/null
  done
  for ns in "${WORLD_NS[@]}"; do
    world_ns_exists "$ns" && ip netns del "$ns" 2>/dev/null
    rm -rf "/etc/netns/$ns"
  done
  for f in "$TUN_HOME" "$TUN_CH" "$TUN_DE"; do rm -f "/run/wireguard/$f.sock"; done
  rm -rf "$WORLD_DIR"
  rmdir /etc/netns 2>/dev/null
  rmdir "$WORLD_RUN" 2>/dev/null
  return 0
}

# world_leftovers [NAME]: lists whatever is left of one world (or of all):
# namespaces, home's /etc, run directories, control sockets, mounts, host
# interfaces, processes. Prints nothing when nothing is left.
world_leftovers() {
  local pattern=${1:-mw[0-9]+}
  ip netns list 2>/dev/null | grep -E "^${pattern}-" | sed 's/^/namespace /'
  local path
  for path in /etc/netns/* "$WORLD_RUN"/* /run/wireguard/*; do
    [[ -e "$path" ]] || continue
    if [[ "$path" =~ ^/etc/netns/${pattern}- ]]; then echo "etc $path"; fi
    if [[ "$path" =~ ^${WORLD_RUN}/${pattern}$ ]]; then echo "run directory $path"; fi
    if [[ "$path" =~ ^/run/wireguard/${pattern}[hcd]\.sock$ ]]; then echo "socket $path"; fi
  done
  grep -E "/${pattern}-" /proc/mounts | sed 's/^/mount /'
  ip -o link show 2>/dev/null | grep -E "${pattern}[-hcd]" | sed 's/^/host link /'
  pgrep -a -f -- "wireguard-go (-f )?${pattern}[hcd]( |\$)|${WORLD_RUN}/${pattern}/|etc/netns/${pattern}-" |
    sed 's/^/process /'
  return 0
}

if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
  set -u
  case "${1:-}" in
    start)
      shift
      if reason=$(world_missing); then echo "cannot build a world: $reason" >&2; exit 1; fi
      world_sweep
      if ! world_start "$@" >/dev/null; then
        world_stop
        exit 1
      fi
      echo "$WORLD_NAME"
      echo "$WORLD_SEALED" >&2
      ;;
    stop) world_stop "${2:?usage: $0 stop NAME}" ;;
    home)
      world_names "${2:?usage: $0 home NAME CMD...}"
      shift 2
      world_home "$@"
      ;;
    leftovers) world_leftovers "${2:-}" ;;
    *)
      echo "usage: $0 start [OPTION...] | stop NAME | home NAME CMD... | leftovers [NAME]" >&2
      exit 2
      ;;
  esac
fi
