#!/bin/bash
# driver.sh: runs inside the booted container, as the unit
# morvik-test-driver.service. Installs the package, makes the tool's two
# services answer locally, then plays each case with systemctl and writes
# what systemd and the journal say into /results (a folder of the machine
# that booted the container), one file a fact:
#   NAME.rc       status of the systemctl start of the case
#   NAME.show     properties of morvik.service afterwards
#   NAME.status   systemctl status morvik
#   NAME.journal  the tool's lines in the journal (journalctl -t morvik -o cat)
#   NAME.unit     every journal line of the run, the manager's too
# and a few more named at the cases; security.txt is what systemd-analyze
# security says of the unit. /results/done is written last. The host
# judges the files; this script only records. When lib/cases names some
# cases (blank-separated), only those are played. When /meet is there (a
# folder shared with other containers, its file "count" the number of
# them), the hang case starts when every container has come to it.
set -uo pipefail  # no errexit: a step fails on purpose and the script goes on to report and clean up

out=/results
lib=/usr/local/lib/morvik-test
state=/var/lib/morvik-test
exec >"$out/driver.log" 2>&1
export DEBIAN_FRONTEND=noninteractive

note() { printf '== %s\n' "$*"; }

only=
[[ -f "$lib/cases" ]] && read -r only <"$lib/cases"
picked() { [[ -z "$only" || " $only " == *" $1 "* ]]; }

# wait_for TENTHS COMMAND...: runs COMMAND every tenth of a second until it
# succeeds, at most TENTHS times.
wait_for() {
  local n=$1
  shift
  while ((n-- > 0)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

note "install"
apt-get install -y --no-install-recommends "$lib/morvik.deb" >"$out/install.log" 2>&1
echo $? >"$out/install.rc"
systemctl daemon-reload
cp "$lib/certs/ca.pem" /usr/local/share/ca-certificates/morvik-test.crt
update-ca-certificates >"$out/ca.log" 2>&1
printf '127.0.0.1 icanhazip.com ipleak.net\n' >>/etc/hosts
ln -s "$lib/sim/nordvpn" /usr/local/bin/nordvpn
systemctl show morvik.service -p User -p Environment -p TimeoutStartUSec -p TimeoutStopUSec -p FragmentPath \
  -p DropInPaths -p After >"$out/unit.show"
systemctl show -p DefaultEnvironment >"$out/manager.show"
systemd-analyze security --no-pager morvik.service >"$out/security.txt" 2>&1

note "services"
mkdir -p "$state"
cp "$lib/answers/zurich.http" "$state/location.http"
systemctl start morvik-test-web.service
listening() { (exec 3<>/dev/tcp/127.0.0.1/443) 2>/dev/null; }
wait_for 100 listening || note "the local services do not listen on 443"

# world LOCATION: a fresh simulator state (connected to Germany, kill
# switch on), the location answer LOCATION, both units stopped, no folder
# of the client's in root's home.
world() {
  systemctl stop morvik-test-gated.service morvik.service
  systemctl reset-failed morvik-test-gated.service morvik.service 2>/dev/null
  rm -rf "$state/sim" "$state/gated.log" /root/.config/nordvpn
  mkdir "$state/sim"
  printf 'Connected\n' >"$state/sim/state"
  printf 'Germany\n' >"$state/sim/country"
  printf 'enabled\n' >"$state/sim/killswitch"
  cp "$lib/answers/$1.http" "$state/location.http"
}

# The journal of the unit's last run: the tool's lines, and every line of
# the run (the manager's about it too).
invocation() { systemctl show -P InvocationID morvik.service; }
tool_lines() { journalctl -q -a _SYSTEMD_INVOCATION_ID="$(invocation)" -t morvik -o cat; }
run_lines() {
  local id
  id=$(invocation)
  journalctl -q -a _SYSTEMD_INVOCATION_ID="$id" + INVOCATION_ID="$id" -o short-monotonic
}
has_last_line() { journalctl --sync; [[ "$(tool_lines | tail -n 1)" == "$1" ]]; }

# record NAME RC [LAST_LINE]: what systemd and the journal say after the
# case NAME, whose systemctl start ended with RC; waits (bounded) for the
# tool's LAST_LINE to be in the journal first.
record() {
  local name=$1 rc=$2 last=${3:-}
  echo "$rc" >"$out/$name.rc"
  if [[ -n "$last" ]]; then wait_for 50 has_last_line "$last" || note "$name: no '$last' in the journal"; fi
  journalctl --sync
  systemctl show morvik.service -p ActiveState -p SubState -p Result -p ExecMainCode -p ExecMainStatus \
    >"$out/$name.show"
  SYSTEMD_COLORS=0 systemctl status morvik.service --no-pager -l -n 0 >"$out/$name.status" 2>&1
  tool_lines >"$out/$name.journal"
  run_lines >"$out/$name.unit"
}

environment_of() { tr '\0' '\n' <"/proc/$1/environ" | sort; }

if picked swiss; then
note "swiss, outside systemd: the same run, for comparison"
world zurich
(cd / && env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
   NORDVPN_SIM_DIR="$state/sim" NO_COLOR=1 /usr/bin/morvik </dev/null >"$out/swiss.direct" 2>&1)
echo $? >"$out/swiss.direct.rc"

note "swiss"
world zurich
systemctl start morvik.service 2>"$out/swiss.err"
record swiss $? "どうぞ"
# The client's folder and log, made and written under the sandbox: the
# calls of this run only (world removed the folder).
stat -c '%a %U' /root/.config/nordvpn >"$out/swiss.folder" 2>&1
cp /root/.config/nordvpn/cli.log "$out/swiss.cli.log"
cp "$state/sim/calls" "$out/swiss.calls"
fi

if picked germany; then
note "germany"
world frankfurt
systemctl start morvik.service 2>"$out/germany.err"
record germany $? "BRATWURST"
fi

if picked gated-pass; then
note "gated, passing check"
world zurich
systemctl start morvik-test-gated.service 2>"$out/gated-pass.err"
record gated-pass $? "どうぞ"
{
  echo "check_exit $(systemctl show -P ExecMainExitTimestampMonotonic morvik.service)"
  echo "gated_start $(systemctl show -P ExecMainStartTimestampMonotonic morvik-test-gated.service)"
  echo "gated_state $(systemctl show -P ActiveState morvik-test-gated.service)"
  echo "gated_runs $(wc -l <"$state/gated.log" 2>/dev/null || echo 0)"
} >"$out/gated-pass.gated"
fi

if picked gated-fail; then
note "gated, failing check: the client's daemon is not running"
world zurich
cp "$lib/answers/daemon-missing.txt" "$state/sim/status.out"
echo 1 >"$state/sim/status.exit"
systemctl start morvik-test-gated.service 2>"$out/gated-fail.err"
record gated-fail $? "nordvpn plz"
{
  echo "gated_state $(systemctl show -P ActiveState morvik-test-gated.service)"
  echo "gated_runs $(wc -l <"$state/gated.log" 2>/dev/null || echo 0)"
} >"$out/gated-fail.gated"
fi

# autoconnect CASE LASTS: the boot beside the client's daemon with
# auto-connect on: the daemon (its stand-in) and the gated unit started in
# one transaction, as at boot; the daemon's auto-connect lasts LASTS
# seconds (or never ends). The client's log is kept for the time stamps of
# its calls.
autoconnect() {
  world zurich
  printf 'Disconnected\n' >"$state/sim/state"
  printf '%s\n' "$2" >/var/lib/morvik-test/autoconnect.lasts
  systemctl stop nordvpnd.service
  systemctl start nordvpnd.service morvik-test-gated.service 2>"$out/$1.err"
  local rc=$?
  settled() {
    case $(systemctl show -P ActiveState morvik.service) in
      activating | deactivating) return 1 ;;
    esac
  }
  wait_for 300 settled || note "$1: morvik.service did not settle"
  record "$1" "$rc"
  {
    echo "gated_state $(systemctl show -P ActiveState morvik-test-gated.service)"
    echo "gated_runs $(wc -l <"$state/gated.log" 2>/dev/null || echo 0)"
  } >"$out/$1.gated"
  cp /root/.config/nordvpn/cli.log "$out/$1.cli.log"
  cp "$state/sim/calls" "$out/$1.calls"
  rm -f "$state/sim/autoconnect"
}

if picked autoconnect; then
note "autoconnect: the daemon connects for 6 s as the gate starts"
autoconnect autoconnect 6
fi

if picked never-settles; then
note "never-settles: the daemon's status stays Connecting"
autoconnect never-settles never
fi

if picked hang; then
note "hang: connect never answers"
world zurich
touch "$state/sim/connect_Switzerland.hold"
if [[ -d /meet ]]; then
  mktemp /meet/XXXXXX.hang >/dev/null
  everyone() {
    local here=(/meet/*.hang) count
    read -r count </meet/count
    ((${#here[@]} >= count))
  }
  wait_for 600 everyone || note "hang: the other containers did not come"
fi
systemctl start --no-block morvik.service
connecting() { grep -qx 'connect Switzerland' "$state/sim/calls" 2>/dev/null; }
if wait_for 100 connecting; then
  environment_of "$(systemctl show -P MainPID morvik.service)" >"$out/hang.environ"
fi
# Settled: neither starting nor stopping. After the start time-out the
# unit stays "deactivating" while the tool, sent SIGTERM, ends its run
# (TimeoutStopSec= bounds that).
settled() {
  case $(systemctl show -P ActiveState morvik.service) in
    activating | deactivating) return 1 ;;
  esac
}
wait_for 500 settled
rc=0
[[ "$(systemctl show -P Result morvik.service)" == success ]] || rc=1
record hang "$rc"
# What is left of the run: processes of the tool or the simulator.
for p in /proc/[0-9]*; do
  cmd=$(tr '\0' ' ' <"$p/cmdline" 2>/dev/null) || continue
  case $cmd in */usr/local/bin/nordvpn*|/usr/bin/morvik*) echo "${p#/proc/} $cmd" ;; esac
done >"$out/hang.left"
# The client's state after the time-out: the kill switch, and its calls.
cp "$state/sim/killswitch" "$out/hang.killswitch"
cp "$state/sim/calls" "$out/hang.calls"
rm -f "$state/sim/connect_Switzerland.hold"
fi

# unit_without CASE LAST_LINE DIRECTIVE...: the case CASE, the unit with
# the DIRECTIVEs of a drop-in in /run (removed afterwards): without a
# directive of its own, or with one more.
unit_without() {
  local name=$1 last=$2
  shift 2
  mkdir -p /run/systemd/system/morvik.service.d
  printf '[Service]\n' >/run/systemd/system/morvik.service.d/"$name".conf
  printf '%s\n' "$@" >>/run/systemd/system/morvik.service.d/"$name".conf
  systemctl daemon-reload
  systemctl show -p User -p ExecStartPre morvik.service >"$out/$name.user"
  world zurich
  systemctl start morvik.service 2>"$out/$name.err"
  record "$name" $? "$last"
  rm -rf /run/systemd/system/morvik.service.d
  systemctl daemon-reload
}

if picked no-user; then
note "the unit as it was, without User=: the client finds no HOME"
unit_without no-user "nordvpn plz" User=
fi

if picked no-folder; then
note "the sandbox without the unit's folder for the client: it cannot make it"
rm -rf /root/.config
unit_without no-folder "nordvpn plz" ExecStartPre=
fi

if picked log-rotation; then
note "log-rotation: the client rotates its log during the check, in the sandbox"
world zurich
mkdir -p /root/.config/nordvpn && chmod 0700 /root/.config/nordvpn
head -c 1000 /dev/zero | tr '\0' x >/root/.config/nordvpn/cli.log
echo 1000 >"$state/sim/log_limit"
systemctl start morvik.service 2>"$out/log-rotation.err"
record log-rotation $? "どうぞ"
cat "$state/sim/rotations" >"$out/log-rotation.rotations" 2>&1
(cd /root/.config/nordvpn && stat -c '%n %U' -- *) >"$out/log-rotation.folder" 2>&1
cp /root/.config/nordvpn/cli.log "$out/log-rotation.cli.log"
cp "$state/sim/calls" "$out/log-rotation.calls"
fi

if picked group-user; then
note "group-user: a member of the nordvpn group as the gate's user, by the manual page's drop-in"
groupadd --system nordvpn
useradd --create-home --groups nordvpn gate
mkdir -p /run/systemd/system/morvik.service.d
cp "$lib/group-user.conf" /run/systemd/system/morvik.service.d/
systemctl daemon-reload
systemctl show -p User -p ExecStartPre -p ReadWritePaths morvik.service >"$out/group-user.user"
world zurich
# The daemon's socket is the nordvpn group's (mode 0770): so here is the
# simulator's state.
chgrp -R nordvpn "$state/sim"
chmod -R g+rwX,o-rwx "$state/sim"
systemctl start morvik.service 2>"$out/group-user.err"
record group-user $? "どうぞ"
stat -c '%n %a %U' /home/gate/.config /home/gate/.config/nordvpn >"$out/group-user.folder" 2>&1
ls -d /root/.config/nordvpn >>"$out/group-user.folder" 2>&1
cp /home/gate/.config/nordvpn/cli.log "$out/group-user.cli.log"
cp "$state/sim/calls" "$out/group-user.calls"
rm -rf /run/systemd/system/morvik.service.d
systemctl daemon-reload
fi

if picked snap; then
note "snap: the nordvpn on the unit's PATH is the snap's (PATH as snapd's generator gives it)"
rm /usr/local/bin/nordvpn
mkdir -p /snap/bin
cp "$lib/snap" /usr/bin/snap
ln -s /usr/bin/snap /snap/bin/nordvpn
unit_without snap "nordvpn plz" "Environment=PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin:/snap/bin"
rm -rf /snap /usr/bin/snap
ln -s "$lib/sim/nordvpn" /usr/local/bin/nordvpn
fi

note "done"
: >"$out/done"
