#!/usr/bin/env bash
# world-demo.sh BUILD_DIR: the shipped tool (its built-in service URLs) in a
# real network made of namespaces on this machine (testbed/world/world.sh), run
# twice and shown as it runs (testbed/world/show.sh):
#   1. the tunnel goes to the Swiss exit: "SCHOKI", the closing line, status 0;
#   2. the client's Swiss server is really the German exit: "BRATWURST", 255.
# Needs root and the packages of scripts/ensure-deps.sh world. Nothing leaves
# the machine, and each world is removed after its run, also when interrupted.
set -uo pipefail  # no errexit: a step fails on purpose and the script goes on to report and clean up

if [[ $# -ne 1 ]]; then
  echo "usage: $0 BUILD_DIR   (for example: $0 build/default)" >&2
  exit 2
fi
build=$1
# shellcheck source=testbed/world/world.sh
. "$(dirname "${BASH_SOURCE[0]}")/../testbed/world/world.sh"

if reason=$(world_missing); then
  echo "The world cannot be built here: $reason."
  exit 1
fi
world_programs "$build" || exit 1

# An interrupt ends the demo once the shown run has cleaned up after itself.
exit_on_signals
rc1=0
"$MORVIK_SOURCE_DIR/testbed/world/show.sh" "$tool" "$service" swiss_exit || rc1=$?
[[ $rc1 -eq 130 || $rc1 -eq 143 ]] && exit "$rc1"
rc2=0
"$MORVIK_SOURCE_DIR/testbed/world/show.sh" "$tool" "$service" german_exit || rc2=$?
[[ $rc2 -eq 130 || $rc2 -eq 143 ]] && exit "$rc2"
if [[ $rc1 -eq 0 && $rc2 -eq 255 ]]; then
  printf '\nBoth runs ended as they should: 0, then 255.\n'
  exit 0
fi
printf '\nUnexpected exit statuses: %d and %d (expected 0, then 255).\n' "$rc1" "$rc2"
exit 1
