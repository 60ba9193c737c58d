#!/usr/bin/env bash
# scenario.sh [--show] TOOL SERVICE TOKEN SCENARIO: runs the shipped tool on
# the home machine of a fresh world (testbed/world/world.sh) and checks its
# whole output byte for byte, its exit status and the client's calls. The
# world is removed afterwards, also on failure or interrupt, and the run fails
# when anything of it is left.
#
# TOOL is the morvik that make builds (its built-in service URLs), SERVICE the
# TLS test service, TOKEN the toolchain token the tool prints. With --show the
# run is shown as it happens (colours when the terminal has them), after a
# heading, nothing is checked but what the world leaves, and the exit status
# is the tool's.
#
# Exit status: 0 passed, 1 failed, 77 skipped (one line says what is missing).
set -u

show=
if [[ "${1:-}" == --show ]]; then
  show=1
  shift
fi
if [[ $# -ne 4 ]]; then
  echo "usage: $0 [--show] TOOL SERVICE TOKEN SCENARIO" >&2
  exit 2
fi
tool=$1 service=$2 token=$3 scenario=$4
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=testbed/world/world.sh
. "$here/../../testbed/world/world.sh"

# The tool's answers in this world. The client starts connected to Germany
# with its kill switch on.
from_germany="Status: Connected
Server: Germany #838
Hostname: de838.nordvpn.com
IP: 203.0.113.135
Country: Germany
City: Frankfurt
Current technology: NORDLYNX
You are disconnected from NordVPN.
How would you rate your connection quality on a scale from 1 (poor) to 5 (excellent)? Type 'nordvpn rate [1-5]'.

Kill Switch has been successfully set to 'disabled'.
198.51.100.7
Connecting to Switzerland #412 (ch412.nordvpn.com)
You are connected to Switzerland #412 (ch412.nordvpn.com)!
Kill Switch has been successfully set to 'enabled'.
Status: Connected
Server: Switzerland #412
Hostname: ch412.nordvpn.com"
swiss="$from_germany
IP: 203.0.113.7
Country: Switzerland
City: Zurich
Current technology: NORDLYNX"
# The location probe's look-up failing after the Swiss connect.
lookup_failed="$swiss
ERR: lookup ipleak.net: Temporary failure in name resolution

IPLeak plz"
misfiled="$from_germany
IP: 203.0.113.135
Country: Switzerland
City: Zurich
Current technology: NORDLYNX"
all_calls="status
disconnect
set killswitch off
connect Switzerland
set killswitch on
status"

# One row per scenario: the heading, the world's options, the expected
# output after the system line, the exit status.
case "$scenario" in
  swiss_exit)
    heading="World 1: home behind a German ISP; connecting really brings up a WireGuard tunnel to the Swiss exit (real DNS, an nftables kill switch)."
    options=()
    expected="$swiss
{203.0.113.7 CH Switzerland ZH Zurich EU Europe Zurich}
SCHOKI
どうぞ"
    status=0
    ;;
  german_exit)
    heading="World 2: the same home and client, but the client's Swiss server is really the German exit."
    options=(--misfiled)
    expected="$misfiled
{203.0.113.135 DE Germany HE Hesse EU Europe Frankfurt am Main}
BRATWURST"
    status=255
    ;;
  leak)
    heading="A leak: the client says it connected, but nothing goes through the tunnel."
    options=(--leak)
    expected="$swiss
{198.51.100.7 DE Germany BE Land Berlin EU Europe Berlin}
IP unchanged"
    status=255
    ;;
  dead_exit)
    heading="A dead exit: the Swiss exit never answers the tunnel, and the kill switch is on."
    options=(--dead-exit ch)
    expected=$lookup_failed
    status=255
    ;;
  exit_dns_down)
    heading="DNS only through the tunnel, and the exit's DNS server is down."
    options=(--exit-dns-down ch)
    expected=$lookup_failed
    status=255
    ;;
  slow_lossy)
    heading="A slow, lossy internet link: 150 ms round trip, 20 ms jitter, 3 % loss."
    options=(--delay 75+10 --loss 1.5)
    expected="$swiss
{203.0.113.7 CH Switzerland ZH Zurich EU Europe Zurich}
SCHOKI
どうぞ"
    status=0
    ;;
  mtu_blackhole)
    heading="A tunnel that silently drops packets above 576 bytes."
    options=(--tunnel-drop-above 576)
    expected="$swiss
ERR: timeout

IPLeak plz"
    status=255
    ;;
  broken_expectation)
    # For the clean-up test: a run that fails its check.
    heading="A run that fails its check on purpose."
    options=(--misfiled)
    expected="$swiss"
    status=0
    ;;
  *)
    echo "unknown scenario $scenario" >&2
    exit 2
    ;;
esac

if reason=$(world_missing); then
  echo "skipped: $reason"
  exit 77
fi
for f in "$tool" "$service"; do
  if [[ ! -x "$f" ]]; then
    echo "not built: $f"
    exit 1
  fi
done

out=
tool_pid=
# shellcheck disable=SC2317  # run by the traps
finish() {
  local rc=$?
  trap - EXIT
  trap '' INT TERM HUP  # a second interrupt must not cut the clean-up short
  if [[ -n "$tool_pid" ]]; then
    kill -TERM "$tool_pid" 2>/dev/null
    wait "$tool_pid" 2>/dev/null
  fi
  world_stop
  [[ -n "$out" ]] && rm -rf "$out"
  local left=
  [[ -n "$WORLD_NAME" ]] && left=$(world_leftovers "$WORLD_NAME")
  if [[ -n "$left" ]]; then
    printf 'FAIL: the world %s left this behind:\n%s\n' "$WORLD_NAME" "$left"
    exit 1
  fi
  exit "$rc"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

world_sweep
if ! world_start --owner $$ --service "$service" "${options[@]}" >/dev/null; then
  echo "FAIL: the world did not start"
  exit 1
fi

# The user's environment: nothing of the world's but what home's machine has.
run_env=(env -i HOME=/root LANG=C.UTF-8 PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
# A sanitizer build keeps the options its test preset gives it.
for var in ASAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS; do
  [[ -n "${!var:-}" ]] && run_env+=("$var=${!var}")
done
if [[ -n "$show" ]]; then
  [[ -n "${TERM:-}" ]] && run_env+=("TERM=$TERM")
  [[ -n "${COLORTERM:-}" ]] && run_env+=("COLORTERM=$COLORTERM")
  [[ -n "${NO_COLOR:-}" ]] && run_env+=("NO_COLOR=$NO_COLOR")
  bold='' plain=''
  if [[ -t 1 && -z "${NO_COLOR:-}" ]]; then
    bold=$'\e[1m' plain=$'\e[0m'
  fi
  printf '\n%s%s%s\n(%s; %s)\n\n' "$bold" "$heading" "$plain" "$WORLD_NAME" "$WORLD_SEALED"
  world_home "${run_env[@]}" "$tool" </dev/null &
  tool_pid=$!
  rc=0
  wait "$tool_pid" || rc=$?
  tool_pid=
  printf '\n%s(exit status %d)%s\n' "$bold" "$rc" "$plain"
  exit "$rc"
fi
echo "world $WORLD_NAME for $scenario; $WORLD_SEALED"
# The run's own files live in the world's directory, so that the world's
# owner file covers them: a killed run's are removed by the next sweep.
out=$WORLD_DIR/run
mkdir "$out" || exit 1


start=$EPOCHREALTIME
world_home "${run_env[@]}" "$tool" </dev/null >"$out/output" &
tool_pid=$!
rc=0
wait "$tool_pid" || rc=$?
tool_pid=
end=$EPOCHREALTIME
system=$(world_home uname -a)
printf 'morvik 1.0\n%s %s\n%s\n' "$token" "$system" "$expected" >"$out/expected"
printf '%s\n' "$all_calls" >"$out/calls.expected"
elapsed=$(( (${end/./} - ${start/./}) / 1000 ))
echo "the tool ended with status $rc after $elapsed ms"

failed=0
if ! cmp -s "$out/expected" "$out/output"; then
  echo "FAIL: the output differs (expected, then received):"
  diff -u "$out/expected" "$out/output" | sed 1,2d
  failed=1
fi
if [[ $rc -ne $status ]]; then
  echo "FAIL: exit status $rc, expected $status"
  failed=1
fi
if ! cmp -s "$out/calls.expected" "$WORLD_DIR/calls"; then
  echo "FAIL: the client's calls differ (expected, then received):"
  diff -u "$out/calls.expected" "$WORLD_DIR/calls" | sed 1,2d
  failed=1
fi
[[ $failed -eq 0 ]] && echo "passed"
exit "$failed"
