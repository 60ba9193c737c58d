#!/usr/bin/env bash
# cleanup_test.sh TOOL SERVICE TOKEN: shows that a world leaves nothing behind
# (namespaces, links, rules, mounts, home's /etc, sockets, processes) when
#   1. a scenario fails its check,
#   2. the world fails half-way through its start,
#   3. a run is interrupted as by Ctrl-C while the tool runs,
#   4. a run is killed outright (then the next run's sweep removes it, the
#      run's own files included),
# and lists what is left after each. The runs get a temp dir of their own as
# TMPDIR, which must be empty after each. Exit status 0, 1, or 77 when skipped.
set -u  # no errexit: a step fails on purpose and the script goes on to report and clean up
if [[ $# -ne 3 ]]; then
  echo "usage: $0 TOOL SERVICE TOKEN" >&2
  exit 2
fi
tool=$1 service=$2 token=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=testbed/world/world.sh
. "$here/../../testbed/world/world.sh"

if reason=$(world_missing); then
  skip "$reason"
fi

failed=0
names=()
# In case this test itself is stopped: nothing of its worlds may stay.
# shellcheck disable=SC2317  # run at exit
stop_worlds() {
  local n
  for n in "${names[@]}"; do world_stop "$n"; done
}
tmp=
temp_dir tmp world-cleanup
at_exit stop_worlds
export TMPDIR=$tmp/runs
mkdir "$TMPDIR" || exit 1

# left CASE NAME: lists what is left of world NAME; fails the test if anything.
left() {
  local what
  what=$(world_leftovers "$2")
  what+=$(find "$TMPDIR" -mindepth 1 -maxdepth 1 -printf '\ntemp %p')
  what=${what#$'\n'}
  if [[ -n "$what" ]]; then
    printf 'FAIL (%s): the world %s left this behind:\n%s\n' "$1" "$2" "$what"
    failed=1
  else
    printf '%s: nothing of the world %s is left\n' "$1" "$2"
  fi
}

# wait_for_file FILE PATTERN: until FILE holds PATTERN (at most 20 s).
wait_for_file() {
  local i
  for ((i = 0; i < 200; i++)); do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# 1. A failing scenario.
log=$tmp/log
"$here/scenario.sh" "$tool" "$service" "$token" broken_expectation >"$log" 2>&1
rc=$?
name=$(sed -n 's/^world \(mw[0-9]*\) for .*/\1/p' "$log")
if [[ $rc -ne 1 || -z "$name" ]]; then
  echo "FAIL (failing scenario): status $rc, expected 1, and a world's name; its output:"
  cat "$log"
  failed=1
else
  names+=("$name")
  left "failing scenario" "$name"
fi

# 2. A start that fails after the exits are up.
name=$(
  world_start --owner $$ --service "$service" --fail-at exits >/dev/null 2>&1
  rc=$?
  echo "$WORLD_NAME"
  world_stop
  exit $rc
)
if [[ $? -eq 0 || -z "$name" ]]; then
  echo "FAIL (failed start): the start did not fail as asked"
  failed=1
else
  names+=("$name")
  left "failed start" "$name"
fi

# 3 and 4 run the scenario in a process group of its own, as a shell runs a
# command, so that a signal reaches the group as Ctrl-C does.
set -m
for how in INT KILL; do
  : >"$log"
  "$here/scenario.sh" "$tool" "$service" "$token" dead_exit >"$log" 2>&1 &
  pid=$!
  name=mw$pid
  names+=("$name")
  if ! wait_for_file "$WORLD_RUN/$name/calls" "connect Switzerland"; then
    echo "FAIL (signal $how): the tool did not get to its connect; output:"
    cat "$log"
    failed=1
  fi
  kill -"$how" -- -"$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  if [[ "$how" == KILL ]]; then
    if [[ -z "$(world_leftovers "$name")" ]]; then
      echo "FAIL (signal KILL): the killed run left nothing, so the sweep was not shown"
      failed=1
    fi
    if [[ ! -d "$WORLD_RUN/$name/run" ]]; then
      echo "FAIL (signal KILL): the killed run's own files are not in its world's directory"
      failed=1
    fi
    world_sweep 2>/dev/null
    left "killed, then swept" "$name"
  else
    left "interrupted" "$name"
  fi
done
set +m
exit "$failed"
