#!/bin/bash
# parallel_test.sh BUILD_DIR SOURCE_DIR TEST_SERVICE
#
# Two boot tests at once (boot_test.sh, its hang case only, both containers
# playing it together): in each, the start time-out kills the whole cgroup
# of the hung run and nothing of it is left, and afterwards the cgroups of
# both containers are gone. Two containers that share one cgroup tree break
# each other's kill (systemd: "Failed to kill control group ...
# Input/output error") and the hung client outlives the time-out.
# Skips, as boot_test.sh does, where no systemd root can be booted.
set -euo pipefail

# shellcheck source=scripts/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
build=$1 source=$2 service=$3
here=$source/tests/systemd

# At exit the boot tests still running are ended (each removes its
# container, mounts and cgroups), then the temporary folder.
tmp=
temp_dir tmp parallel
pids=()
stop_boot_tests() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
}
at_exit stop_boot_tests

mkdir "$tmp/meet"
echo 2 >"$tmp/meet/count"
for i in 1 2; do
  MORVIK_BOOT_CASES=hang MORVIK_BOOT_MEET=$tmp/meet \
    timeout --kill-after=30 600 bash "$here/boot_test.sh" "$build" "$source" "$service" \
    </dev/null >"$tmp/boot$i.log" 2>&1 &
  pids+=("$!")
done
rcs=()
for pid in "${pids[@]}"; do
  rc=0
  wait "$pid" || rc=$?
  rcs+=("$rc")
done
pids=()

if [[ "${rcs[*]}" == "77 77" ]]; then
  reason=$(head -n 1 "$tmp/boot1.log")
  skip "${reason#skipped: }"
fi
for i in 1 2; do
  if [[ "${rcs[i - 1]}" != 0 ]]; then
    cat "$tmp/boot$i.log"
    fail "boot test $i of 2 ended with status ${rcs[i - 1]}"
  fi
  grep -qx 'PASS: hang: the start time-out failed the unit and ended the run, the kill switch back on' "$tmp/boot$i.log" \
    || { cat "$tmp/boot$i.log"; fail "boot test $i of 2 did not pass its hang case"; }
  read -r -a cgroups < <(sed -n 's/^note: the container.s cgroups: //p' "$tmp/boot$i.log")
  ((${#cgroups[@]} > 0)) || { cat "$tmp/boot$i.log"; fail "boot test $i of 2 named no cgroup"; }
  for dir in "${cgroups[@]}"; do
    [[ ! -e "$dir" ]] || fail "boot test $i of 2 left its cgroup $dir"
  done
  echo "  boot test $i: $(grep -E '^note: the container ran' "$tmp/boot$i.log"); cgroups ${cgroups[*]} removed"
done
met=("$tmp"/meet/*.hang)
((${#met[@]} == 2)) || fail "the two containers did not play their hang case together"
echo "PASS: two boot tests at once: each time-out killed its own run's cgroup, nothing was left, no cgroup remains"
