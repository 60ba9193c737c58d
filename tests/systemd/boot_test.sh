#!/bin/bash
# boot_test.sh BUILD_DIR SOURCE_DIR TEST_SERVICE
#
# The unit under a real systemd: boots a Debian 12 root (tests/roots, cached
# and never changed: an overlay of it is booted) with systemd-nspawn, without
# network. Inside, at boot, boot/driver.sh installs the project's .deb, puts
# the client simulator on PATH as nordvpn, answers the tool's
# two services (their names in /etc/hosts, TEST_SERVICE on 127.0.0.1:443,
# its CA trusted by update-ca-certificates) and starts the unit in each case,
# recording what systemctl and journalctl say; then the container powers
# off and this script judges the records:
#   swiss       systemctl start morvik succeeds, active (exited); the
#               journal holds the run's lines, as the tool prints them
#               outside systemd, without colour sequences; the client
#               made its folder in root's home and wrote its log there,
#               in the sandbox
#   germany     the location is in Germany: failed, exit status 255
#   gated-pass  a unit with Requires= and After= on morvik.service starts
#               after the passing check
#   gated-fail  the client's daemon is not running: the check fails and
#               the unit behind it never starts
#   autoconnect the client's daemon (a stand-in) starts with auto-connect
#               on, the gated unit in the same transaction, as at boot:
#               the gate waits while the client says "Status: Connecting"
#               (one journal line, a status call at most once a second),
#               then the check passes and the gated unit starts
#   never-settles
#               the same, the status never settling: the start time-out
#               fails the unit (Result=timeout), the check never ran, the
#               gated unit never started
#   hang        a client command that never ends is stopped by the start
#               time-out, nothing of the run is left, systemd killed its
#               whole cgroup; the tool ran as root with HOME, USER, LOGNAME
#               and SHELL
#   no-user     the unit without User=: the client stops for want of HOME
#               and the check fails (the fault the unit's User= mends)
#   no-folder   the unit without its ExecStartPre=: the client cannot make
#               its folder in the read-only home and the check fails
#   log-rotation
#               the client rotates its log during the check: the new log
#               gets the old one's owner (a chown), the old one is gzipped,
#               no line is lost
#   group-user  the drop-in of the manual page for a member of the nordvpn
#               group as the gate's user: the check passes as that user,
#               whose client folder that user made, none made in root's
#   snap        the nordvpn on the unit's PATH is a snap's (a stand-in for
#               the snap program that fails as snap-confine does in the
#               sandbox): one journal line says so, then the check fails
# and systemd-analyze security rates the unit at most 2.5. MORVIK_BOOT_CASES
# (blank-separated names) plays only those cases; MORVIK_BOOT_MEET names a
# folder shared with other boot tests (boot/driver.sh: where they meet).
#
# The container gets cgroups of its own (tests/systemd/cgroups.sh), removed
# at the end, so that two boot tests at once stay apart (parallel_test.sh).
# Needs root, systemd-nspawn, debootstrap, overlay mounts and a cgroup
# hierarchy of systemd's; skips with one line otherwise. Leaves no mount,
# process, cgroup or folder behind.
set -euo pipefail

# shellcheck source=scripts/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
build=$1 source=$2 service=$3
here=$source/tests/systemd
# shellcheck source=tests/package/common.sh
. "$source/tests/package/common.sh"
# shellcheck source=testbed/roots/roots.sh
. "$source/testbed/roots/roots.sh"
# shellcheck source=testbed/service/demo-services.sh
. "$source/testbed/service/demo-services.sh"
# shellcheck source=tests/systemd/cgroups.sh
. "$here/cgroups.sh"

missing=$(roots_missing)
if [[ -z "$missing" ]] && ! command -v systemd-nspawn >/dev/null; then
  missing="systemd-nspawn is not installed (package systemd-container)"
fi
if [[ -z "$missing" ]] && ! grep -qw overlay /proc/filesystems; then
  missing="the kernel has no overlay file system"
fi
if [[ -z "$missing" ]] && ! command -v unshare >/dev/null; then
  missing="unshare is not installed (package util-linux)"
fi
if [[ -z "$missing" ]] && ! cgroup_hierarchies >/dev/null; then
  missing="no cgroup hierarchy of systemd's is mounted (cgroup2, or cgroup with name=systemd)"
fi
[[ -z "$missing" ]] || skip "cannot boot a systemd root here: $missing"

# The clean-up at exit, in this order (registered last first): the
# container stopped, its cgroups removed, the overlay unmounted, the
# temporary folder and nspawn's files for the machine removed.
mounted=
boot_pid=
machine=morvik-test-$$
nspawn_run=/run/systemd/nspawn
nspawn_run_made=
[[ -d $nspawn_run ]] || nspawn_run_made=1
remove_nspawn_files() {
  rm -rf "${nspawn_run:?}/propagate/$machine"
  if [[ -n "$nspawn_run_made" ]]; then
    rmdir "$nspawn_run/propagate" "$nspawn_run/locks" "$nspawn_run" 2>/dev/null || true
  fi
}
unmount_root() {
  if [[ -n "$mounted" ]]; then
    umount "$mounted" 2>/dev/null || umount -l "$mounted" || true
    mounted=
  fi
}
stop_container() {
  if [[ -n "$boot_pid" ]]; then
    # The container's processes live in a PID namespace of their own: when
    # its first process ends, the kernel ends them all.
    kill -TERM "$boot_pid" 2>/dev/null || true
    wait "$boot_pid" 2>/dev/null || true
    boot_pid=
  fi
}
at_exit remove_nspawn_files
tmp=
temp_dir tmp boot
at_exit unmount_root
at_exit cgroups_remove
at_exit stop_container

stage=$tmp/stage/usr/local/lib/morvik-test
mkdir -p "$stage/answers" "$stage/sim" "$tmp/results" "$tmp/pkg"

make_package "$build" DEB "$tmp/pkg"
deb=$(find "$tmp/pkg" -maxdepth 1 -name '*.deb' -print -quit)
[[ -n "$deb" ]] || fail "the packager made no .deb"
cp "$deb" "$stage/morvik.deb"
sh "$source/testbed/service/make_certs.sh" "$stage/certs" world "DNS:icanhazip.com,DNS:ipleak.net"
rm -f "$stage/certs/ca.key"
cp "$service" "$stage/morvik_test_service"
demo_answers "$stage/answers"
# shellcheck source=testbed/client/texts.sh
(. "$source/testbed/client/texts.sh" && client_profile 5.3 && text_daemon_missing) >"$stage/answers/daemon-missing.txt"
cp "$source"/testbed/client/{nordvpn,texts.sh,texts.tsv} "$stage/sim/"
cp "$here/boot/driver.sh" "$stage/driver.sh"
cp "$here/boot/snap" "$stage/snap"
# The manual page's drop-in for a member of the nordvpn group, as it is
# printed, for the user "gate".
sed -n '/^\.\\" The drop-in for a member of the nordvpn group/,/^\.fi$/p' "$source/docs/morvik.1" \
  | sed -e '1,2d' -e '$d' -e 's/\\-/-/g' -e 's/NAME/gate/g' >"$stage/group-user.conf"
grep -qx 'User=gate' "$stage/group-user.conf" || fail "no drop-in for a user of the nordvpn group in docs/morvik.1"
units=$tmp/stage/etc/systemd/system
mkdir -p "$units/multi-user.target.wants" "$units/morvik.service.d"
cp "$here"/boot/morvik-test-*.service "$here/boot/nordvpnd.service" "$units/"
cp "$here/boot/morvik-test.conf" "$units/morvik.service.d/"
ln -s ../morvik-test-driver.service "$units/multi-user.target.wants/"

roots_path bookworm amd64 systemd systemd-sysv dbus ca-certificates libssl3 zlib1g \
  || fail "could not make the Debian 12 root"
mkdir "$tmp/upper" "$tmp/work" "$tmp/root"
mount -t overlay overlay -o "lowerdir=$ROOTS_PATH,upperdir=$tmp/upper,workdir=$tmp/work" "$tmp/root"
mounted=$tmp/root
cp -a "$tmp/stage/." "$tmp/root/"

if [[ -n "${MORVIK_BOOT_CASES:-}" ]]; then
  printf '%s\n' "$MORVIK_BOOT_CASES" >"$tmp/root/usr/local/lib/morvik-test/cases"
fi
picked() { [[ -z "${MORVIK_BOOT_CASES:-}" || " $MORVIK_BOOT_CASES " == *" $1 "* ]]; }

cgroups_make "$machine" || fail "could not make the container's cgroups"
echo "note: the container's cgroups: ${CGROUPS[*]}"
# Bounded three times: the driver's own start time-out powers the
# container off, timeout(1) asks nspawn to stop it, then kills it. Only
# nspawn itself enters the container's cgroups.
meet=()
[[ -n "${MORVIK_BOOT_MEET:-}" ]] && meet=(--bind="$MORVIK_BOOT_MEET:/meet")
started=$SECONDS
timeout --kill-after=15 300 unshare --pid --fork --kill-child --mount-proc \
  bash -c "$(cgroups_enter_script)" cgroups-enter "${#CGROUPS[@]}" "${CGROUPS[@]}" \
  systemd-nspawn --boot --keep-unit --register=no --machine="$machine" --private-network \
    --console=read-only --directory="$tmp/root" --bind="$tmp/results:/results" "${meet[@]}" \
  </dev/null >"$tmp/console.log" 2>&1 &
boot_pid=$!
rc=0
wait "$boot_pid" || rc=$?
boot_pid=
echo "note: the container ran for $((SECONDS - started)) s (nspawn status $rc)"
umount "$mounted"
mounted=
cgroups_remove || exit 1

r=$tmp/results
if [[ ! -f $r/done ]]; then
  echo "--- console (last lines)"; tail -n 40 "$tmp/console.log"
  [[ -f $r/driver.log ]] && { echo "--- driver"; cat "$r/driver.log"; }
  fail "the cases did not run to their end in the container"
fi
[[ "$(cat "$r/install.rc")" == 0 ]] || { cat "$r/install.log"; fail "apt-get install of the .deb"; }

# prop CASE NAME: a property of morvik.service after CASE.
prop() { sed -n "s/^$2=//p" "$r/$1.show"; }
# evidence CASE: the lines of systemctl status and of the journal that tell.
evidence() {
  grep -E '^ *(Active|Process):' "$r/$1.status" | sed "s/^ */  $1: systemctl status: /" | cut -c 1-200
  grep -E 'morvik\.service: |Finished|Failed to start|Starting' "$r/$1.unit" | sed "s/^/  $1: journalctl: /"
}
expect_unit() {  # expect_unit CASE RC ACTIVE SUB RESULT STATUS
  evidence "$1"
  if [[ "$2" == 0 ]]; then expect_text 0 "$(cat "$r/$1.rc")" "$1: systemctl start status"; fi
  if [[ "$2" != 0 && "$(cat "$r/$1.rc")" == 0 ]]; then fail "$1: systemctl start succeeded"; fi
  expect_text "$3" "$(prop "$1" ActiveState)" "$1: ActiveState"
  expect_text "$4" "$(prop "$1" SubState)" "$1: SubState"
  expect_text "$5" "$(prop "$1" Result)" "$1: Result"
  [[ -z "$6" ]] || expect_text "$6" "$(prop "$1" ExecMainStatus)" "$1: ExecMainStatus"
  if grep -q $'\e' "$r/$1.journal"; then fail "$1: colour sequence in the journal"; fi
}
journal_ends() {  # journal_ends CASE LINE
  [[ "$(tail -n 1 "$r/$1.journal")" == "$2" ]] || { cat "$r/$1.journal"; fail "$1: the journal's last line is not $2"; }
  echo "  $1: journalctl -t morvik -o cat: ... $(tail -n 2 "$r/$1.journal" | paste -sd'|' -)"
}

expect_text "User=root" "$(grep '^User=' "$r/unit.show")" "User= of the installed unit"
expect_text "TimeoutStopUSec=30s" "$(grep '^TimeoutStopUSec=' "$r/unit.show")" "TimeoutStopSec= of the installed unit"
[[ " $(sed -n 's/^After=//p' "$r/unit.show") " == *" snap.nordvpn.nordvpnd.service "* ]] \
  || fail "After= of the installed unit lacks snap.nordvpn.nordvpnd.service: $(grep '^After=' "$r/unit.show")"
score=$(sed -n 's/^.*Overall exposure level for morvik.service: \([0-9.]*\) .*$/\1/p' "$r/security.txt")
[[ -n "$score" ]] || { cat "$r/security.txt"; fail "systemd-analyze security gave no exposure level"; }
awk -v s="$score" 'BEGIN { exit !(s <= 2.5) }' || { cat "$r/security.txt"; fail "exposure $score is above 2.5"; }
echo "PASS: systemd-analyze security morvik.service in the container: exposure $score (at most 2.5)"

if picked swiss; then
expect_unit swiss 0 active exited success 0
expect_text 0 "$(cat "$r/swiss.direct.rc")" "the outside run's status"
# journald keeps every line but the empty ones.
expect_text "$(grep -v '^$' "$r/swiss.direct")" "$(cat "$r/swiss.journal")" "swiss: the journal holds the run's lines"
journal_ends swiss "どうぞ"
grep -qx SCHOKI "$r/swiss.journal" || fail "swiss: no SCHOKI in the journal"
expect_text "700 root" "$(cat "$r/swiss.folder")" "swiss: the client's folder, made in the sandbox"
expect_text "$(cat "$r/swiss.calls")" \
  "$(sed -E 's|^[0-9/]{10} [0-9:]{8} nordvpn ||' "$r/swiss.cli.log")" "swiss: the client's log, written in the sandbox"
echo "PASS: swiss: active (exited); the journal holds the run's $(wc -l <"$r/swiss.journal") lines, no colour;" \
  "the client's log holds its $(wc -l <"$r/swiss.cli.log") calls"
fi

if picked germany; then
expect_unit germany 1 failed failed exit-code 255
journal_ends germany BRATWURST
echo "PASS: germany: failed, exit status 255"
fi

if picked gated-pass; then
expect_unit gated-pass 0 active exited success 0
read -r _ check_exit < <(grep '^check_exit ' "$r/gated-pass.gated")
read -r _ gated_start < <(grep '^gated_start ' "$r/gated-pass.gated")
grep -qx 'gated_state active' "$r/gated-pass.gated" || fail "gated-pass: the gated unit is not active"
grep -qx 'gated_runs 1' "$r/gated-pass.gated" || fail "gated-pass: the gated unit did not run once"
((check_exit > 0 && gated_start >= check_exit)) \
  || fail "gated-pass: the gated unit started at $gated_start, the check ended at $check_exit"
echo "PASS: gated-pass: the gated unit started after the check had passed (monotonic $check_exit <= $gated_start us)"
fi

if picked gated-fail; then
expect_unit gated-fail 1 failed failed exit-code 255
grep -qx 'gated_runs 0' "$r/gated-fail.gated" || fail "gated-fail: the gated unit ran"
grep -qx 'gated_state inactive' "$r/gated-fail.gated" || fail "gated-fail: the gated unit is not inactive"
sed 's/^/  gated-fail: systemctl start morvik-test-gated: /' "$r/gated-fail.err"
grep -q 'dependency' "$r/gated-fail.err" || fail "gated-fail: systemctl did not report the failed dependency"
want_tail="$(cat "$stage/answers/daemon-missing.txt")
nordvpn plz"
expect_text "$want_tail" "$(tail -n 3 "$r/gated-fail.journal")" "gated-fail: the journal's last lines"
echo "PASS: gated-fail: daemon not running: the check failed (255) and the gated unit never started"
fi

wait_line="nordvpn status says Status: Connecting: waiting for the daemon to finish connecting before the check, \
asking once a second, at most until the start time-out of morvik.service"
# stamps CASE: the time stamps of the client's status calls before the
# check's own, one a line (the gate's calls while it waits and the last
# one, which ended the wait).
stamps() {
  awk '/ nordvpn disconnect$/ { exit } / nordvpn status$/ { print $1 " " $2 }' "$r/$1.cli.log"
}

if picked autoconnect; then
expect_unit autoconnect 0 active exited success 0
grep -qx 'gated_state active' "$r/autoconnect.gated" || fail "autoconnect: the gated unit is not active"
grep -qx 'gated_runs 1' "$r/autoconnect.gated" || fail "autoconnect: the gated unit did not run once"
expect_text "$wait_line" "$(head -n 1 "$r/autoconnect.journal")" "autoconnect: the journal's first line"
expect_text 1 "$(grep -cxF "$wait_line" "$r/autoconnect.journal")" "autoconnect: how often the gate says it waits"
journal_ends autoconnect "どうぞ"
# The gate's calls: the last status before disconnect is the check's own.
mapfile -t waits < <(stamps autoconnect | sed '$d')
((${#waits[@]} >= 5)) || fail "autoconnect: only ${#waits[@]} status calls while the daemon connected for 6 s"
dups=$(printf '%s\n' "${waits[@]}" | uniq -d)
[[ -z "$dups" ]] || fail "autoconnect: more than one status call in a second: $dups"
echo "  autoconnect: the gate's status calls: ${waits[0]} ... ${waits[-1]} (${#waits[@]}, each in a second of its own)"
echo "PASS: autoconnect: the gate waited for the daemon's auto-connect, the check passed, the gated unit started"
fi

if picked never-settles; then
expect_unit never-settles 1 failed failed timeout ""
grep -q 'start operation timed out' "$r/never-settles.unit" || fail "never-settles: no time-out in the journal"
grep -qx 'gated_runs 0' "$r/never-settles.gated" || fail "never-settles: the gated unit ran"
grep -qx 'gated_state inactive' "$r/never-settles.gated" || fail "never-settles: the gated unit is not inactive"
expect_text "$wait_line" "$(cat "$r/never-settles.journal")" "never-settles: the journal's lines"
expect_text status "$(sort -u "$r/never-settles.calls")" "never-settles: the client's calls (the gate's status only)"
dups=$(stamps never-settles | uniq -d)
[[ -z "$dups" ]] || fail "never-settles: more than one status call in a second: $dups"
echo "PASS: never-settles: $(wc -l <"$r/never-settles.calls") status calls, then the start time-out failed the unit; the gated unit never started"
fi

if picked hang; then
expect_unit hang 1 failed failed timeout ""
grep -q 'start operation timed out' "$r/hang.unit" || fail "hang: no time-out in the journal"
[[ ! -s "$r/hang.left" ]] || { cat "$r/hang.left"; fail "hang: processes of the run are left"; }
# Another container in the same cgroup tree makes these (the kill fails
# with EIO, or misses the client).
if grep -E 'Failed to kill control group|remains running after unit stopped' "$r/hang.unit"; then
  fail "hang: systemd did not kill the run's whole cgroup"
fi
[[ -s "$r/hang.environ" ]] || fail "hang: the tool's environment was not read"
for want in HOME=/root USER=root LOGNAME=root 'SHELL=/.*' NO_COLOR=1; do
  grep -qx -- "$want" "$r/hang.environ" || { cat "$r/hang.environ"; fail "hang: the tool's environment lacks $want"; }
done
echo "  hang: the tool's environment under systemd: $(grep -v -e '^INVOCATION_ID=' -e '^JOURNAL_STREAM=' \
  -e '^SYSTEMD_EXEC_PID=' "$r/hang.environ" | paste -sd' ' -)"
echo "  hang: the client after the time-out: kill switch $(cat "$r/hang.killswitch"), calls: $(paste -sd'|' "$r/hang.calls")"
# The time-out's SIGTERM fails the hung connect as a failed connect would:
# the kill switch goes back on before the tool ends. The first status is
# the gate's, which found nothing to wait for.
expect_text "status|status|disconnect|set killswitch off|connect Switzerland|set killswitch on" \
  "$(paste -sd'|' "$r/hang.calls")" "hang: the client's calls"
expect_text enabled "$(cat "$r/hang.killswitch")" "hang: the kill switch after the time-out"
echo "PASS: hang: the start time-out failed the unit and ended the run, the kill switch back on"
fi

if picked no-user; then
expect_text "User=" "$(grep '^User=' "$r/no-user.user")" "no-user: User="
expect_unit no-user 1 failed failed exit-code 255
[[ "$(sed -n 3p "$r/no-user.journal")" == *" [Fatal] cannot get user home dir" ]] \
  || { cat "$r/no-user.journal"; fail "no-user: the client's fatal line is not in the journal"; }
journal_ends no-user "nordvpn plz"
echo "PASS: no-user: without User= the client finds no HOME and the check fails (255)"
fi

if picked no-folder; then
if grep '^ExecStartPre=' "$r/no-folder.user"; then fail "no-folder: the unit still has an ExecStartPre="; fi
expect_unit no-folder 1 failed failed exit-code 255
[[ "$(sed -n 3p "$r/no-folder.journal")" == *" [Fatal] ensuring config dir: making directories: mkdir /root/.config: read-only file system" ]] \
  || { cat "$r/no-folder.journal"; fail "no-folder: the client's fatal line is not in the journal"; }
journal_ends no-folder "nordvpn plz"
echo "PASS: no-folder: without the unit's ExecStartPre= the client cannot make its folder and the check fails (255)"
fi

if picked log-rotation; then
expect_unit log-rotation 0 active exited success 0
expect_text "rotated; the backup compressed" "$(cat "$r/log-rotation.rotations")" "log-rotation: the rotation"
expect_text "cli-*.log.gz root|cli.log root" \
  "$(sed -E 's/^cli-[0-9T-]{19}\.log\.gz /cli-*.log.gz /' "$r/log-rotation.folder" | paste -sd'|' -)" \
  "log-rotation: the client's folder"
expect_text "$(cat "$r/log-rotation.calls")" \
  "$(sed -E 's|^[0-9/]{10} [0-9:]{8} nordvpn ||' "$r/log-rotation.cli.log")" "log-rotation: the new log, no line lost"
echo "PASS: log-rotation: the client's log rotated in the sandbox (chown to its owner, gzipped), no line lost"
fi

if picked group-user; then
expect_text "User=gate" "$(grep '^User=' "$r/group-user.user")" "group-user: User="
expect_unit group-user 0 active exited success 0
journal_ends group-user "どうぞ"
expect_text "/home/gate/.config 700 gate
/home/gate/.config/nordvpn 700 gate
ls: cannot access '/root/.config/nordvpn': No such file or directory" "$(cat "$r/group-user.folder")" \
  "group-user: the client's folder, made by the user; none in root's home"
expect_text "$(cat "$r/group-user.calls")" \
  "$(sed -E 's|^[0-9/]{10} [0-9:]{8} nordvpn ||' "$r/group-user.cli.log")" "group-user: the client's log, in the user's home"
echo "PASS: group-user: the check passed as a member of the nordvpn group, by the manual page's drop-in"
fi

if picked snap; then
expect_unit snap 1 failed failed exit-code 255
want_snap="nordvpn is the snap client (/snap/bin/nordvpn), which cannot run in the sandbox of morvik.service: \
the check fails; run morvik by hand or from a service of your own, or install the .deb or .rpm of the client \
(man morvik)"
expect_text "$want_snap" "$(head -n 1 "$r/snap.journal")" "snap: the journal's first line"
expect_text "cannot read mount namespace identifier of pid 1: Permission denied
nordvpn plz" "$(tail -n 2 "$r/snap.journal")" "snap: the journal's last lines"
echo "PASS: snap: one journal line names the snap client, then the check fails (255)"
fi

# Nothing of the container is left: no mount under the temp folder, no
# registration, nothing of nspawn's for this machine, no cgroup (removed
# above, or the test failed there).
if grep -q "$tmp" /proc/self/mountinfo; then fail "a mount under $tmp is left"; fi
[[ ! -e "$nspawn_run/propagate/$machine" ]] || echo "note: nspawn left $nspawn_run/propagate/$machine (removed)"
echo "PASS: the unit under systemd: every case as it should be"
