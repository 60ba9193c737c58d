#!/usr/bin/env bash
# port_lock_test.sh CHECK SOURCE BUILD PORT_CHECK SERVICE E2E_TESTS
#
# The lines of the loopback port's lock and of a missing localhost, byte for
# byte, from each place that prints them:
#   waiting       another run holds the lock: both takers of the lock (the
#                 scripts' demo_lock_port and the tests' support/port_lock.h,
#                 through PORT_CHECK) say once what they wait for, then get
#                 the lock when the other run lets it go, or, with a bound of
#                 1 s, give up with the time-out line
#   taken         a program outside these runs listens on the build's port
#                 (taken under the port's real lock): PORT_CHECK, the TLS
#                 test service SERVICE, the scripts' demo_start_service, the
#                 demo and the end-to-end test binary E2E_TESTS each give
#                 the one line that names it (the last leaving no temporary
#                 folder behind)
#   no_localhost  localhost does not resolve (an empty /etc/hosts and host
#                 look-ups from files only, in a mount namespace of its own,
#                 for a user in a user namespace too): the demo and the
#                 benchmarks stop at once with the one line that names the
#                 fix (skipped where no such namespace can be made); and,
#                 as root, with lo alone in a network namespace it resolves
# The lock files are made in a folder of the test's own (MORVIK_LOCK_DIR), so
# the real lock of the port is left alone but for "taken". Exit status 0, 1, or 77 when
# skipped.
set -euo pipefail
export LC_ALL=C
# shellcheck source=scripts/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"

check=$1 source=$2 build=$3 port_check=$4 service=$5 e2e_tests=$6
# shellcheck source=testbed/service/demo-services.sh
. "$source/testbed/service/demo-services.sh"

# expect WHAT WANT_STATUS WANT_OUTPUT STATUS OUTPUT
expect() {
  local wrong=0
  if [[ "$4" != "$2" ]]; then
    echo "FAIL: $1: status $4 (want $2)"
    wrong=1
  fi
  expect_text "$3" "$5" "$1: the output" || wrong=1
  ((wrong == 0)) || exit 1
  echo "PASS: $1"
}

tmp=
temp_dir tmp port-lock
holder=
# At exit (before the folder goes), a holder of the lock that still waits for
# its line gets it: opened read-write, its FIFO takes the line without
# waiting for a reader.
release_holder() {
  if [[ -p "$tmp/release" ]]; then
    { echo go 1<>"$tmp/release"; } 2>/dev/null || true
  fi
  if [[ -n "$holder" ]]; then
    kill -TERM "$holder" 2>/dev/null || true
    wait "$holder" 2>/dev/null || true
  fi
}
at_exit release_holder
export MORVIK_LOCK_DIR=$tmp

# wait_for FILE TEXT: until FILE holds a line TEXT, at most 60 s.
wait_for() {
  local i
  for ((i = 0; i < 600; i++)); do
    grep -qxF "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "no line \"$2\" in $1 after 60 s: $(cat "$1" 2>/dev/null)"
}

# The two takers of the lock of port $1; each says "port N is locked" once it
# has the lock.
take_by_script() {
  bash -c '. "$1/testbed/service/demo-services.sh"; DEMO_PORT=$2; demo_lock_port && echo "port $2 is locked"' \
    take "$source" "$1"
}
take_by_tests() { "$port_check" --lock-only "$1"; }

case "$check" in
waiting)
  port=$(sed -n 's/^MORVIK_LOOPBACK_PORT:[A-Z]*=//p' "$build/CMakeCache.txt")
  [[ -n "$port" ]] || fail "no MORVIK_LOOPBACK_PORT in $build/CMakeCache.txt"
  file=$tmp/morvik-port-$port.lock
  waiting="waiting for port $port: another run of the demo, the tests or a benchmark holds $file"
  for taker in take_by_script take_by_tests; do
    # Another run: holds the lock until a line reaches its FIFO.
    rm -f "$tmp/release" "$tmp/held"
    mkfifo "$tmp/release"
    # shellcheck disable=SC2016  # expanded by the holder's shell
    flock "$file" sh -c 'echo held; read -r line <"$1"' hold "$tmp/release" >"$tmp/held" &
    holder=$!
    wait_for "$tmp/held" held

    rc=0
    out=$(MORVIK_PORT_WAIT=1 "$taker" "$port") || rc=$?
    expect "$taker, the lock held for longer than the bound" 1 "$waiting (at most 1 s)
port $port is still taken after 1 s: let the other run end, or give this build another port (cmake --preset default -DMORVIK_LOOPBACK_PORT=N)" "$rc" "$out"

    # A file of each taker's own: the line looked for is never one that an
    # earlier taker left.
    out_file=$tmp/$taker.out
    MORVIK_PORT_WAIT=100 "$taker" "$port" >"$out_file" &
    taker_pid=$!
    wait_for "$out_file" "$waiting (at most 100 s)"
    echo go >"$tmp/release"
    wait "$holder" || fail "the holder of the lock failed"
    holder=
    rc=0
    wait "$taker_pid" || rc=$?
    expect "$taker, the lock let go while waiting" 0 "$waiting (at most 100 s)
port $port is locked" "$rc" "$(cat "$out_file")"

    rc=0
    out=$(MORVIK_PORT_WAIT=0 "$taker" "$port") || rc=$?
    expect "$taker, the lock free" 0 "port $port is locked" "$rc" "$out"
  done
  for taker in take_by_script take_by_tests; do
    rc=0
    out=$(MORVIK_PORT_WAIT=soon "$taker" "$port") || rc=$?
    expect "$taker, a bound that is not a number" 1 'MORVIK_PORT_WAIT must be a whole number of seconds, not "soon"' "$rc" "$out"
  done
  ;;

taken)
  command -v openssl >/dev/null || skip "the openssl command is not installed (package openssl)"
  sh "$source/testbed/service/make_certs.sh" "$tmp/certs" >/dev/null
  # The build's own port, under its real lock (as every run that uses it):
  # the program outside these runs listens there, and the demo is run with
  # a lock of its own.
  demo_port "$build"
  port=$DEMO_PORT
  MORVIK_LOCK_DIR='' demo_lock_port || exit 1
  mkfifo "$tmp/listening"
  "$service" --certs "$tmp/certs" --port "$port" /=close >"$tmp/listening" &
  holder=$!
  read -r -t 30 line <"$tmp/listening" || fail "the holding service did not start"
  [[ "$line" == "listening $port" ]] || fail "the holding service said: $line"
  taken="port $port is taken by another program (bind 127.0.0.1:$port: Address already in use): stop it, or give this build another port (cmake --preset default -DMORVIK_LOOPBACK_PORT=N)"

  rc=0
  out=$("$port_check" "$port") || rc=$?
  expect "the tests' check of the port" 1 "$taken" "$rc" "$out"
  rc=0
  out=$("$service" --certs "$tmp/certs" --port "$port" /=close 2>&1) || rc=$?
  expect "the TLS test service on the port" 2 "$taken" "$rc" "$out"
  rc=0
  out=$(demo_start_service "$service" "$tmp/certs" /=close 2>&1) || rc=$?
  expect "the scripts' start of the service" 1 "$taken" "$rc" "$out"
  rc=0
  out=$(NO_COLOR=1 "$source/scripts/demo.sh" "$build" 2>&1 </dev/null) || rc=$?
  expect "the demo" 1 "$taken" "$rc" "$out"
  # Its own lock folder, as for the demo; its own temporary folder, which
  # must stay empty.
  mkdir "$tmp/e2e-tmp"
  rc=0
  out=$(TMPDIR=$tmp/e2e-tmp "$e2e_tests" --gtest_filter='ToolProcess.*' 2>&1) || rc=$?
  expect "the end-to-end tests" 1 "$taken" "$rc" "$(grep -F "port $port " <<<"$out" || true)"
  left=$(find "$tmp/e2e-tmp" -mindepth 1 -maxdepth 1)
  [[ -z "$left" ]] || fail "the end-to-end tests left this behind: $left"
  ;;

no_localhost)
  command -v unshare >/dev/null || skip "unshare is not installed (package util-linux)"
  # A user gets a user namespace of its own too, where it may mount.
  namespace=(unshare --mount --propagation private)
  as=root
  if [[ $(id -u) -ne 0 ]]; then
    namespace=(unshare --user --map-root-user --mount --propagation private)
    as="a user (with a user namespace)"
  fi
  : >"$tmp/hosts"
  printf 'hosts: files\n' >"$tmp/nsswitch.conf"
  # no_hosts COMMAND...: COMMAND with an empty /etc/hosts and host look-ups
  # from files only; the mounts end with the namespace.
  no_hosts() {
    # shellcheck disable=SC2016  # expanded by the namespace's shell
    "${namespace[@]}" bash -c '
      mount --bind "$1/nsswitch.conf" /etc/nsswitch.conf || exit 125
      if [[ -e /etc/hosts ]]; then mount --bind "$1/hosts" /etc/hosts || exit 125; fi
      shift
      exec "$@"' no-hosts "$tmp" "$@"
  }
  rc=0
  no_hosts true || rc=$?
  [[ $rc -eq 0 ]] || skip "as $as, cannot mount over /etc/hosts in a mount namespace of its own here (status $rc)"
  line='localhost does not resolve: add "127.0.0.1 localhost" to /etc/hosts'
  for command in scripts/check-localhost.sh scripts/demo.sh bench/whole_run/run.sh bench/hostile/run.sh; do
    args=()
    [[ $command == scripts/check-localhost.sh ]] || args=("$build")
    rc=0
    out=$(no_hosts "$source/$command" "${args[@]}" 2>&1 </dev/null) || rc=$?
    expect "$command without localhost" 1 "$line" "$rc" "$out"
  done
  # Where the loopback's is the only IPv4 address (a network namespace with
  # lo alone, as in the Debian root of CI), localhost still resolves.
  if [[ $(id -u) -eq 0 ]]; then
    rc=0
    # shellcheck disable=SC2016  # expanded by the namespace's shell
    out=$(unshare --net sh -c 'ip link set lo up 2>/dev/null; exec "$1"' lo-only \
      "$source/scripts/check-localhost.sh" 2>&1 </dev/null) || rc=$?
    expect "scripts/check-localhost.sh with the loopback alone" 0 "" "$rc" "$out"
  fi
  ;;

*)
  fail "unknown check $check"
  ;;
esac
