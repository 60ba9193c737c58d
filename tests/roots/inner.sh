#!/usr/bin/env bash
# inner.sh: the part of install_test.sh that runs in namespaces of its own
# (network, mount, pid; PID 1 there), so that everything it starts or mounts
# goes when it ends. install_test.sh gives what to do in the environment:
#   ROOTS_ROOT     the cached root (only read: an overlay goes on top)
#   ROOTS_WORK     an empty folder; a tmpfs is mounted on it
#   ROOTS_PACKAGE  the .deb or .rpm, ROOTS_KIND deb or rpm
#   ROOTS_LAYOUT   where the CA bundle is: debian, fedora, opensuse, alpine
#   ROOTS_HOSTS    the hosts line of the root's /etc/nsswitch.conf
#   ROOTS_SOURCE   the source tree, ROOTS_SERVICE the TLS test service,
#   ROOTS_TEXTS    the program that prints the expected texts
# shellcheck disable=SC2317  # the clean-up and the case functions run through at_exit and test_expect_success
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=scripts/lib.sh
. "$here/../../scripts/lib.sh"
# shellcheck source=testbed/world/internet.sh
. "$here/../../testbed/world/internet.sh"

work=$ROOTS_WORK
root=$work/root
out=$work/out
sim=/var/lib/morvik-sim
path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

log() { printf '%s\n' "$*"; }
# since: the milliseconds since the last call (the first: since the start).
step_start=$EPOCHREALTIME
since() {
  local now=$EPOCHREALTIME
  REPLY="$(( (${now/./} - ${step_start/./}) / 1000 )) ms"
  step_start=$now
}
# die WHAT LOG: a step that the rest depends on failed; the end of LOG says why.
die() {
  [[ -n "${2:-}" && -f "$2" ]] && tail -n 30 "$2" | sed 's/^/  /'
  fail "$1"
}

# others_alive: a process other than this one (PID 1) is in the namespace;
# only builtins, so that the check itself starts none.
others_alive() {
  local p
  for p in /proc/[0-9]*; do
    [[ "${p#/proc/}" != 1 ]] && return 0
  done
  return 1
}

end_namespace() {
  local unmounted=1
  set +e
  # The kernel would do all of this when PID 1 ends; done here so that a
  # failure says which part did not go.
  # As PID 1 of the namespace, kill -1 reaches every other process in it:
  # the services, the DNS server, whatever the tool left.
  kill -TERM -1 2>/dev/null || true
  local i
  for ((i = 0; i < 50; i++)); do
    others_alive || break
    sleep 0.1
  done
  kill -KILL -1 2>/dev/null || true
  wait 2>/dev/null || true
  local m
  for m in "$root/dev" "$root/proc" "$root" "$work"; do
    if mountpoint -q "$m" 2>/dev/null && ! umount "$m"; then
      printf 'FAIL: could not unmount %s\n' "$m"
      unmounted=
    fi
  done
  # The first clean-up registered, so the last to run: a mount left behind
  # fails the test.
  [[ -n "$unmounted" ]] || exit 1
}
at_exit end_namespace

in_root() { chroot "$root" /usr/bin/env -i PATH="$path" LANG=C.UTF-8 "$@"; }

# The root: an overlay of the cached one, everything written on a tmpfs.
mount -t tmpfs -o mode=0700 morvik-roots "$work"
mkdir -p "$work/upper" "$work/ovl" "$root" "$work/logs" "$work/answers" "$out"
mount -t overlay morvik-roots -o "lowerdir=$ROOTS_ROOT,upperdir=$work/upper,workdir=$work/ovl" "$root" ||
  die "could not mount an overlay on $ROOTS_ROOT"
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"

# The network: a veth pair whose two ends are both in this namespace, one
# with the world's public addresses, and nothing else; no link leads out.
ip link set lo up
ip link add pub0 type veth peer name pub1
for a in 192.0.2.10 192.0.2.20 192.0.2.53; do ip addr add "$a/24" dev pub0; done
ip link set pub0 up
ip link set pub1 up
links=$(ip -o link show | awk -F': ' '{ print $2 }' | sort | tr '\n' ' ')
[[ "$links" == "lo pub0@pub1 pub1@pub0 " ]] || die "the namespace has other links: $links"

# The world's DNS server and TLS services, with the end-to-end tests'
# ordinary answers.
internet_certs "$work/certs" >"$work/logs/certs.log" 2>&1 || die "could not make the test certificates" "$work/logs/certs.log"
"$ROOTS_TEXTS" answers "$work/answers" || die "could not write the service answers"
internet_dns "" "$work/logs/dns.log" "$work/dns.pid"
internet_https "" "$work/logs/address.log" "$ROOTS_SERVICE" "$work/certs" 1.3 192.0.2.10 \
  "/=file:$work/answers/address.http"
internet_https "" "$work/logs/location.log" "$ROOTS_SERVICE" "$work/certs" 1.3 192.0.2.20 \
  "/json/=file:$work/answers/location.http"
internet_wait log "the address service" 50 grep -q '^listening' "$work/logs/address.log" ||
  die "the address service did not start" "$work/logs/address.log"
internet_wait log "the location service" 50 grep -q '^listening' "$work/logs/location.log" ||
  die "the location service did not start" "$work/logs/location.log"

# The root's resolver and host look-up.
rm -f "$root/etc/resolv.conf"
printf 'nameserver 192.0.2.53\n' >"$root/etc/resolv.conf"
sed -i "s/^hosts:.*/hosts:          $ROOTS_HOSTS/" "$root/etc/nsswitch.conf"
for module in $ROOTS_HOSTS; do
  [[ "$module" == files || "$module" == dns || "$module" == \[* ]] && continue
  [[ -n "$(find "$root/usr/lib" -name "libnss_$module.so.2" -print -quit)" ]] ||
    die "the root has no NSS module $module"
done
log "$(grep '^hosts:' "$root/etc/nsswitch.conf" | tr -s ' ')"
internet_wait log "the DNS server, asked from the root" 50 in_root getent ahostsv4 ipleak.net ||
  die "the root cannot look up ipleak.net" "$work/logs/dns.log"
since
log "services up, ipleak.net found from the root ($REPLY)"

# The package, with the root's own tools; the namespace has no way out, so
# nothing can be fetched.
name=${ROOTS_PACKAGE##*/}
case "$ROOTS_KIND" in
  deb)
    cp "$ROOTS_PACKAGE" "$root/tmp/$name"
    in_root DEBIAN_FRONTEND=noninteractive timeout 600 apt-get install -y --no-install-recommends \
      -o Dpkg::Use-Pty=0 "/tmp/$name" >"$work/logs/install.log" 2>&1 ||
      die "apt-get install ./$name failed" "$work/logs/install.log"
    # shellcheck disable=SC2016  # dpkg-query's own format
    in_root dpkg-query -W -f='${Status}\n' morvik | grep -qx 'install ok installed' ||
      die "dpkg does not list morvik as installed" "$work/logs/install.log"
    ;;
  rpm)
    (cd "$root" && rpm2cpio "$ROOTS_PACKAGE" | cpio -idm --quiet) >"$work/logs/install.log" 2>&1 ||
      die "rpm2cpio $name | cpio -idm failed" "$work/logs/install.log"
    ;;
esac
[[ -x "$root/usr/bin/morvik" ]] || die "$name did not install /usr/bin/morvik"
since
log "installed $name ($REPLY)"

# The test CA, trusted the root's own way.
mkdir -p "$root/usr/local/share/ca-certificates"
cp "$work/certs/ca.pem" "$root/usr/local/share/ca-certificates/morvik-test-ca.crt"
in_root timeout 600 update-ca-certificates >"$work/logs/ca.log" 2>&1 ||
  die "update-ca-certificates failed" "$work/logs/ca.log"
grep -q '^1 added' "$work/logs/ca.log" || die "update-ca-certificates did not add the test CA" "$work/logs/ca.log"
since
log "the test CA trusted by update-ca-certificates ($REPLY)"

# Another family's layout: the bundle only at its place, the Debian places
# (the bundle and the hashed names in /etc/ssl/certs) emptied.
bundle=
case "$ROOTS_LAYOUT" in
  debian) ;;
  fedora) bundle=/etc/pki/tls/certs/ca-bundle.crt ;;
  opensuse) bundle=/etc/ssl/ca-bundle.pem ;;
  alpine) bundle=/etc/ssl/cert.pem ;;
  *) die "unknown layout $ROOTS_LAYOUT" ;;
esac
if [[ -n "$bundle" ]]; then
  mkdir -p "$root${bundle%/*}"
  cp -L "$root/etc/ssl/certs/ca-certificates.crt" "$root$bundle.new"
  find "$root/etc/ssl/certs" -mindepth 1 -delete
  mv "$root$bundle.new" "$root$bundle"
  # The set-up itself, checked apart from the tool: the bundle at its new
  # place makes the services' certificate trusted.
  cp "$work/certs/world.pem" "$root/tmp/world.pem"
  in_root openssl verify -CAfile "$bundle" /tmp/world.pem >"$work/logs/verify.log" 2>&1 ||
    die "openssl verify -CAfile $bundle does not trust the services' certificate" "$work/logs/verify.log"
  rm "$root/tmp/world.pem"
  log "CA bundle only at $bundle (openssl verify trusts the services' certificate with it); /etc/ssl/certs is empty"
fi

# The client simulator as the root's nordvpn.
mkdir -p "$root/opt/morvik-sim"
cp "$ROOTS_SOURCE"/testbed/client/{nordvpn,texts.sh,texts.tsv} "$root/opt/morvik-sim/"
ln -s /opt/morvik-sim/nordvpn "$root/usr/local/bin/nordvpn"
system=$(in_root uname -a)

# client_reset: disconnected, kill switch on.
client_reset() {
  rm -rf "${root:?}$sim"
  mkdir -p "$root$sim"
  printf 'enabled\n' >"$root$sim/killswitch"
}

# run NAME STATUS CALLS TEXT [PLACES]: the case that runs the installed tool as a user runs
# it (no SSL_CERT_* variable) and checks its output after the system line
# against what "morvik_roots_texts TEXT" prints, its status and the client's
# calls ("" for none). With PLACES, TEXT is address-failed: the run's error
# line, "ERR: ..." after the kill switch answer, must name each of PLACES,
# and the rest of the output is checked around it.
run() {
  test_expect_success "run $1" run_case "$@"
}
run_case() {
  local name=$1 status=$2 calls=$3 text=$4 places=${5:-} rc=0 start end line2 token
  client_reset
  start=$EPOCHREALTIME
  timeout 300 chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 NO_COLOR=1 PATH="$path" \
    NORDVPN_SIM_DIR="$sim" /usr/bin/morvik </dev/null >"$out/$name" 2>"$out/$name.err" || rc=$?
  end=$EPOCHREALTIME
  log "run $name: status $rc after $(( (${end/./} - ${start/./}) / 1000 )) ms"
  line2=$(sed -n 2p "$out/$name")
  token=${line2%" $system"}
  if [[ "$line2" != *" $system" || -z "$token" || "$token" == *" "* ]]; then
    fail "$name: the system line is not TOKEN followed by the root's uname -a ($system): $line2"
  fi
  local args=("$text")
  if [[ -n "$places" ]]; then
    local err place
    err=$(sed -n 4p "$out/$name")
    [[ "$err" == "ERR: "* ]] || fail "$name: no line \"ERR: ...\" after the kill switch answer: $err"
    for place in $places; do
      [[ "$err" == *"$place"* ]] || fail "$name: the error does not name $place: $err"
    done
    args+=("$err")
  fi
  { printf 'morvik 1.0\n%s\n' "$line2"; "$ROOTS_TEXTS" "${args[@]}"; } >"$out/$name.expected"
  if ! cmp -s "$out/$name.expected" "$out/$name"; then
    diff -u "$out/$name.expected" "$out/$name" | sed 1,2d || true
    fail "$name: the output differs (expected, then received, above)"
  fi
  [[ $rc -eq $status ]] || fail "$name: exit status $rc, expected $status"
  [[ ! -s "$out/$name.err" ]] || { sed 's/^/  /' "$out/$name.err"; fail "$name: standard error is not empty (above)"; }
  local got=''
  [[ -f "$root$sim/calls" ]] && got=$(cat "$root$sim/calls")
  [[ "$got" == "$calls" ]] || fail "$name: the client's calls differ: $(tr '\n' ',' <<<"$got") instead of $(tr '\n' ',' <<<"$calls")"
}

run whole 0 $'status\nset killswitch off\nconnect Switzerland\nset killswitch on\nstatus' swiss
rm "$root/usr/local/bin/nordvpn"
run no-client 255 '' no-client
if [[ -n "$bundle" ]]; then
  ln -s /opt/morvik-sim/nordvpn "$root/usr/local/bin/nordvpn"
  rm "$root$bundle"
  log "no CA bundle anywhere"
  run no-trust 255 $'status\nset killswitch off' address-failed \
    "/etc/ssl/certs/ca-certificates.crt /etc/pki/tls/certs/ca-bundle.crt /etc/ssl/ca-bundle.pem /etc/ssl/cert.pem"
fi

if test_failed; then
  for f in dns address location; do
    [[ -s "$work/logs/$f.log" ]] && { log "$f log:"; tail -n 10 "$work/logs/$f.log" | sed 's/^/  /'; }
  done
fi
test_done
