#!/usr/bin/env bash
# show.sh TOOL SERVICE SCENARIO: runs the shipped tool on the home machine of
# a fresh world made as SCENARIO's row of scenarios.tsv says, and shows the
# run as it happens after the scenario's heading (colours when the terminal
# has them). The world is removed afterwards, also on interrupt, and the run
# fails when anything of it is left.
#
# TOOL is the morvik that make builds (its built-in service URLs), SERVICE the
# TLS test service. Exit status: the tool's; 1 when the world did not start
# or left something behind, 2 for an unknown scenario, 77 when this machine
# cannot make a world (one line says why).
set -u  # no errexit: a step fails on purpose and the script goes on to report and clean up
# shellcheck source=testbed/world/world.sh
. "$(dirname "${BASH_SOURCE[0]}")/world.sh"

if [[ $# -ne 3 ]]; then
  echo "usage: $0 TOOL SERVICE SCENARIO" >&2
  exit 2
fi
tool=$1 service=$2 scenario=$3
if ! world_scenario "$scenario"; then
  echo "unknown scenario $scenario" >&2
  exit 2
fi
world_begin "$tool" "$service"
[[ -n "${TERM:-}" ]] && WORLD_USER_ENV+=("TERM=$TERM")
[[ -n "${COLORTERM:-}" ]] && WORLD_USER_ENV+=("COLORTERM=$COLORTERM")
[[ -n "${NO_COLOR:-}" ]] && WORLD_USER_ENV+=("NO_COLOR=$NO_COLOR")
bold='' plain=''
if [[ -t 1 && -z "${NO_COLOR:-}" ]]; then
  bold=$'\e[1m' plain=$'\e[0m'
fi
printf '\n%s%s%s\n(%s; %s)\n\n' "$bold" "$WORLD_HEADING" "$plain" "$WORLD_NAME" "$WORLD_SEALED"
# In the background so that an interrupt reaches the traps at once.
world_home "${WORLD_USER_ENV[@]}" "$WORLD_TOOL" </dev/null &
WORLD_TOOL_PID=$!
rc=0
wait "$WORLD_TOOL_PID" || rc=$?
WORLD_TOOL_PID=
printf '\n%s(exit status %d)%s\n' "$bold" "$rc" "$plain"
exit "$rc"
