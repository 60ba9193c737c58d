#!/usr/bin/env bash
# demo_interrupt_test.sh SOURCE BUILD: Ctrl-C twice at the demo (make demo),
# the second one a moment after the first, while the demo cleans up: it must
# leave no temp file and no process behind. Each run gets the process group
# of its own that a shell gives a command, and the group gets the signals as
# from a terminal. Exit status 0, 1, or 77 when the demo's programs are not
# built.
set -euo pipefail
# shellcheck source=scripts/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
if [[ $# -ne 2 ]]; then
  echo "usage: $0 SOURCE BUILD" >&2
  exit 2
fi
source=$1 build=$2
for name in morvik-loopback morvik_test_service; do
  program=$(built_program "$build" "$name") || skip "$program"
done

# The demo's temporary folder, which must be empty after each run, and the
# file of its output beside it.
work=
temp_dir work demo-interrupt
tmp=$work/tmp
out=$work/demo.out
mkdir "$tmp"
export TMPDIR=$tmp

failed=0
set -m
# The gaps between the two interrupts, in seconds: the clean-up takes a few
# milliseconds, so the second interrupt lands in it at one of these.
for gap in 0 0 0 0.001 0.002 0.003 0.005 0.01; do
  NO_COLOR=1 bash "$source/scripts/demo.sh" "$build" >"$out" 2>&1 </dev/null &
  pid=$!
  # The demo may first wait for the port's lock (at most 120 s), while
  # another run holds it.
  started=
  for ((i = 0; i < 7000; i++)); do
    if compgen -G "$tmp/morvik-demo.*/world.*" >/dev/null; then started=1; break; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.02
  done
  kill -INT -- -"$pid" 2>/dev/null || true
  sleep "$gap"
  kill -INT -- -"$pid" 2>/dev/null || true
  rc=0
  wait "$pid" || rc=$?
  if [[ -z "$started" ]]; then
    echo "FAIL: the demo did not get to its first world in 140 s; its output:"
    cat "$out"
    failed=1
  fi
  # The tool's own children get the interrupt too and may end a moment after
  # the demo; ended ones (zombies) wait only for their reaper.
  for ((i = 0; i < 50; i++)); do
    procs=$(ps -e -o pid=,pgid=,stat=,args= | awk -v g="$pid" '$2 == g && $3 !~ /^Z/')
    [[ -z "$procs" ]] && break
    sleep 0.1
  done
  left=$(find "$tmp" -mindepth 1 -maxdepth 1 -printf 'temp %p\n')
  if [[ -n "$procs" ]]; then
    mapfile -t lines <<<"$procs"
    left+=$(printf 'process %s\n' "${lines[@]}")
  fi
  if [[ -n "$left" ]]; then
    printf 'FAIL (interrupts %s s apart, status %d): the demo left this behind:\n%s\n' "$gap" "$rc" "$left"
    failed=1
    pkill -KILL -g "$pid" 2>/dev/null || true
    rm -rf "${tmp:?}"/*
  else
    printf 'interrupts %s s apart: status %d, nothing left\n' "$gap" "$rc"
  fi
done
exit "$failed"
