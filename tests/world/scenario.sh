#!/usr/bin/env bash
# scenario.sh TOOL SERVICE TOKEN SCENARIO: runs the shipped tool on the home
# machine of a fresh world made as SCENARIO's row of
# testbed/world/scenarios.tsv says (testbed/world/world.sh) and checks its
# whole output byte for byte, its exit status and the client's calls. The
# world is removed afterwards, also on failure or interrupt, and the run fails
# when anything of it is left. (testbed/world/show.sh shows a scenario's run
# instead.)
#
# TOOL is the morvik that make builds (its built-in service URLs), SERVICE the
# TLS test service, TOKEN the toolchain token the tool prints.
#
# Exit status: 0 passed, 1 failed, 77 skipped (one line says what is missing).
set -u  # no errexit: a step fails on purpose and the script goes on to report and clean up

if [[ $# -ne 4 ]]; then
  echo "usage: $0 TOOL SERVICE TOKEN SCENARIO" >&2
  exit 2
fi
tool=$1 service=$2 token=$3 scenario=$4
# shellcheck source=testbed/world/world.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../testbed/world/world.sh"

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

# What each scenario's run prints after the system line, and its exit status;
# the world itself comes from the scenario's row of scenarios.tsv.
case "$scenario" in
  swiss_exit | slow_lossy)
    expected="$swiss
{203.0.113.7 CH Switzerland ZH Zurich EU Europe Zurich}
SCHOKI
どうぞ"
    status=0
    ;;
  german_exit)
    expected="$misfiled
{203.0.113.135 DE Germany HE Hesse EU Europe Frankfurt am Main}
BRATWURST"
    status=255
    ;;
  leak)
    expected="$swiss
{198.51.100.7 DE Germany BE Land Berlin EU Europe Berlin}
IP unchanged"
    status=255
    ;;
  dead_exit | exit_dns_down)
    expected=$lookup_failed
    status=255
    ;;
  mtu_blackhole)
    expected="$swiss
ERR: timeout

IPLeak plz"
    status=255
    ;;
  broken_expectation)
    # For the clean-up test: a run that fails its check (not a row of
    # scenarios.tsv).
    WORLD_OPTIONS=(--misfiled)
    expected="$swiss"
    status=0
    ;;
  *)
    echo "unknown scenario $scenario" >&2
    exit 2
    ;;
esac
if [[ "$scenario" != broken_expectation ]] && ! world_scenario "$scenario"; then
  echo "scenario $scenario has no row in testbed/world/scenarios.tsv" >&2
  exit 2
fi

world_begin "$tool" "$service"
echo "world $WORLD_NAME for $scenario; $WORLD_SEALED"
# The run's own files live in the world's directory, so that the world's
# owner file covers them: a killed run's are removed by the next sweep (and
# world_stop removes them with the world).
out=$WORLD_DIR/run
mkdir "$out" || exit 1

start=$EPOCHREALTIME
world_home "${WORLD_USER_ENV[@]}" "$WORLD_TOOL" </dev/null >"$out/output" &
WORLD_TOOL_PID=$!
rc=0
wait "$WORLD_TOOL_PID" || rc=$?
WORLD_TOOL_PID=
end=$EPOCHREALTIME
system=$(world_home uname -a)
printf 'morvik 1.0\n%s %s\n%s\n' "$token" "$system" "$expected" >"$out/expected"
printf '%s\n' "$all_calls" >"$out/calls.expected"
elapsed=$(( (${end/./} - ${start/./}) / 1000 ))
echo "the tool ended with status $rc after $elapsed ms"

failed=0
expect_same "$out/expected" "$out/output" "the output" || failed=1
if [[ $rc -ne $status ]]; then
  echo "FAIL: exit status $rc, expected $status"
  failed=1
fi
expect_same "$out/calls.expected" "$WORLD_DIR/calls" "the client's calls" || failed=1
[[ $failed -eq 0 ]] && echo "passed"
exit "$failed"
