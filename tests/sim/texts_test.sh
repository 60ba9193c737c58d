#!/bin/bash
# texts_test.sh: the client simulator run by itself, one command per case,
# each answer and exit status compared byte for byte with what the client of
# that release writes into a pipe, and every text reachable.
set -euo pipefail

sim="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../testbed/client" && pwd)/nordvpn"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/morvik-sim-texts.XXXXXX")
# shellcheck disable=SC2317  # run by the trap
cleanup() { rm -rf "$tmp"; }
trap cleanup EXIT

failures=0
cases=0

# check RELEASE SWITCHES COMMAND EXPECTED STATUS: runs "nordvpn COMMAND" as
# RELEASE ("" for the default) in a fresh state directory whose switch files
# are SWITCHES ("name=value,name=value"); ENV_CHANGE (an env(1) argument
# list) changes its environment.
check() {
  local release=$1 switches=$2 command=$3 want=$4 want_status=$5
  local dir="$tmp/case$cases" got status item
  cases=$((cases + 1))
  mkdir "$dir"
  local IFS=,
  for item in $switches; do
    printf '%s\n' "${item#*=}" >"$dir/${item%%=*}"
  done
  IFS=' '
  # shellcheck disable=SC2086  # the command's words and the env changes
  got=$(env NORDVPN_SIM_DIR="$dir" NORDVPN_SIM_PROFILE="$release" HOME="$tmp" \
          env ${ENV_CHANGE:-} "$sim" $command 2>&1 && status=0 || status=$?
        printf '\n%s' "$status")
  status=${got##*$'\n'}
  got=${got%$'\n'*}
  if [[ "$got" != "$want" || "$status" != "$want_status" ]]; then
    failures=$((failures + 1))
    printf 'FAIL: release "%s", switches "%s", nordvpn %s\n' "$release" "$switches" "$command"
    printf '  want (status %s): %q\n  got  (status %s): %q\n' "$want_status" "$want" "$status" "$got"
  fi
}

sp=$'\r-\r  \r'
n317=$'A new version of NordVPN is available! Please update the application.\n'
n423=$'A new version of NordVPN is available!\nPlease update the application.\n'
n460=$'A new version of NordVPN is available!\nPlease update the app.\n'
swiss='Switzerland #123 (ch123.nordvpn.com)'
systemd_line="The NordVPN background service isn't running. Execute the \"systemctl enable --now nordvpnd\" command with root privileges to start the background service. If you're using NordVPN in an environment without systemd (a container, for example), use the \"/etc/init.d/nordvpn start\" command."
denied=$'Permission denied. Please grant necessary permissions before using the application by executing the following commands:\n\nsudo groupadd nordvpn\nsudo usermod -aG nordvpn $USER\n\nAfter doing so, reboot your device afterwards for this to take an effect.\n'
status_head=$'Status: Connected\nServer: Switzerland #123\nHostname: ch123.nordvpn.com\nIP: 185.0.2.1\nCountry: Switzerland\nCity: Zurich\nCurrent technology: NORDLYNX\n'
status_tail=$'Transfer: 2.08 KiB received, 1.15 KiB sent\nUptime: 4 seconds\n'
rate="How would you rate your connection quality on a scale from 1 (poor) to 5 (excellent)? Type 'nordvpn rate [1-5]'."
connect_failed="We couldn't connect you to the VPN. Please check your internet connection and try again. If the issue persists, contact our customer support."
connect_failed_old="The VPN connection has failed. Please check your internet connection and try connecting to the VPN again. If the issue persists, contact our customer support."

# Without a home directory, before anything else.
ENV_CHANGE="-u HOME" check 5.3 clock="2026/12/25 10:00:00" status \
  $'2026/12/25 10:00:00 [Fatal] cannot get user home dir\n' 1
ENV_CHANGE="-u HOME -u XDG_CONFIG_HOME" check 3.17 clock="2026/12/25 10:00:00" status \
  $'2026/12/25 10:00:00 [Fatal] neither $XDG_CONFIG_HOME nor $HOME are defined\n' 1
ENV_CHANGE="HOME= XDG_CONFIG_HOME=$tmp" check 3.17 "" status "$sp$n317${sp}Status: Disconnected"$'\n' 0
ENV_CHANGE="HOME= XDG_CONFIG_HOME=$tmp" check 5.3 clock="2026/12/25 10:00:00" status \
  $'2026/12/25 10:00:00 [Fatal] cannot get user home dir\n' 1
ENV_CHANGE="-u HOME" check "" clock="2026/12/25 10:00:00" disconnect \
  $'2026/12/25 10:00:00 [Fatal] cannot get user home dir\n' 1

# The client's folder in its home: made (0700) with a line of its log, the
# fatal line when HOME names nothing or the folder cannot be made; an older
# release makes nothing.
mkdir "$tmp/home" "$tmp/filed" "$tmp/old"
ENV_CHANGE="HOME=$tmp/home" check 5.3 clock="2026/12/25 10:00:00" "set killswitch on" \
  $'Kill Switch has been successfully set to \'enabled\'.\n' 0
expect_folder() {  # expect_folder WHAT WANT GOT
  if [[ "$2" != "$3" ]]; then
    failures=$((failures + 1))
    printf 'FAIL: %s\n  want: %q\n  got:  %q\n' "$1" "$2" "$3"
  fi
}
expect_folder "the client's folder and its mode" "700 700" \
  "$(stat -c %a "$tmp/home/.config" "$tmp/home/.config/nordvpn" 2>&1 | paste -sd' ' -)"
expect_folder "the client's log" "2026/12/25 10:00:00 nordvpn set killswitch on" \
  "$(cat "$tmp/home/.config/nordvpn/cli.log" 2>&1)"
ENV_CHANGE="HOME=$tmp/home" check "" clock="2026/12/25 10:00:00" status $'Status: Disconnected\n' 0
expect_folder "the log, appended" "2026/12/25 10:00:00 nordvpn set killswitch on|2026/12/25 10:00:00 nordvpn status" \
  "$(paste -sd'|' "$tmp/home/.config/nordvpn/cli.log" 2>&1)"
ENV_CHANGE="HOME=$tmp/nowhere" check 5.3 clock="2026/12/25 10:00:00" status \
  $'2026/12/25 10:00:00 [Fatal] user does not have a home directory\n' 1
: >"$tmp/filed/.config"
ENV_CHANGE="HOME=$tmp/filed/" check "" clock="2026/12/25 10:00:00" "connect Switzerland" \
  "2026/12/25 10:00:00 [Fatal] ensuring config dir: making directories: mkdir $tmp/filed/.config: not a directory"$'\n' 1
ENV_CHANGE="HOME=$tmp/filed/.config" check 5.3 clock="2026/12/25 10:00:00" status \
  "2026/12/25 10:00:00 [Fatal] ensuring config dir: making directories: mkdir $tmp/filed/.config: not a directory"$'\n' 1
ENV_CHANGE="HOME=$tmp/old" check 4.6.0 "" status "${n460}Status: Disconnected"$'\n' 0
expect_folder "an older release's home" "" "$(ls -A "$tmp/old")"
# A read-only file system, where a mount namespace of its own can be had.
if unshare --mount --propagation private true 2>/dev/null; then
  mkdir "$tmp/ro" "$tmp/ro-state"
  echo "2026/12/25 10:00:00" >"$tmp/ro-state/clock"
  # shellcheck disable=SC2016  # expanded by the inner shell
  got=$(unshare --mount --propagation private sh -c \
          'mount --bind "$0" "$0" && mount -o remount,bind,ro "$0" && exec "$@"' "$tmp/ro" \
          env NORDVPN_SIM_DIR="$tmp/ro-state" HOME="$tmp/ro" NORDVPN_SIM_PROFILE=5.3 "$sim" status 2>&1 \
          && status=0 || status=$?; printf 'status %s' "$status")
  expect_folder "a read-only home" \
    "2026/12/25 10:00:00 [Fatal] ensuring config dir: making directories: mkdir $tmp/ro/.config: read-only file system"$'\nstatus 1' \
    "$got"
else
  echo "note: no mount namespace here (not root): the read-only home is not tried"
fi

# Spinner and new-version notice by release.
check 3.17 "" status "$sp$n317${sp}Status: Disconnected"$'\n' 0
check 3.18 "" status "${n317}Status: Disconnected"$'\n' 0
check 4.2.3 "" status "${n423}Status: Disconnected"$'\n' 0
check 4.6.0 "" status "${n460}Status: Disconnected"$'\n' 0
check 5.0.0 "" status $'Status: Disconnected\n' 0

# The daemon out of reach.
check 5.3 daemon=missing status "Couldn't find /run/nordvpn/nordvpnd.sock. To fix the issue, you may need to reinstall the app."$'\n'"$systemd_line"$'\n' 1
check 4.2.3 daemon=missing status "/run/nordvpn/nordvpnd.sock not found."$'\n'"$systemd_line"$'\n' 1
check 3.17 daemon=missing "set killswitch off" "$sp/run/nordvpn/nordvpnd.sock not found."$'\n'"$systemd_line"$'\n' 1
check 5.3 daemon=refused status $'We couldn\'t reach System Daemon.\n' 1
check "" daemon=stopped status $'We couldn\'t reach System Daemon.\n' 1
check 4.2.3 daemon=refused status $'Cannot reach System Daemon.\n' 1
check 3.17 daemon=refused connect "${sp}Cannot reach System Daemon."$'\n' 1
check 5.3 daemon=denied status "$denied" 1
check 3.18.3 daemon=denied status "$denied" 1
check 3.17 daemon=denied status "${sp}nordvpn simulator: no known text of release 3.17 for a denied socket"$'\n' 3

# connect Switzerland.
check 5.3 "" "connect Switzerland" "Connecting to $swiss"$'\n'"You are connected to $swiss!"$'\n' 0
check 5.3 state=Connected "connect Switzerland" "Connecting to $swiss"$'\n'"You are connected to $swiss!"$'\n' 0
check 3.17 "" "connect Switzerland" "$sp$n317$sp${sp}Connecting to $swiss"$'\n'"${sp}You are connected to $swiss!"$'\n'"$sp" 0
check 5.3 state=Connecting "connect Switzerland" $'Connecting to NordVPN is already in progress.\n' 0
check 5.3 connect_fails=in-progress "connect Switzerland" $'Connecting to NordVPN is already in progress.\n' 0
check "" connect_fails=in-progress "connect Switzerland" $'Connecting to NordVPN is already in progress.\n' 1
check 5.3 connect_fails=unreachable "connect Switzerland" "Connecting to $swiss"$'\n'"$connect_failed"$'\n' 1
check 4.2.3 connect_fails=unreachable "connect Switzerland" "${n423}Connecting to $swiss"$'\n'"$connect_failed_old"$'\n' 1
check 3.17 connect_fails=unreachable "connect Switzerland" "$sp$n317$sp${sp}Connecting to $swiss"$'\n'"$sp$connect_failed_old"$'\n'"$sp" 1
check 5.3 connect_fails=cancelled "connect Switzerland" "Connecting to $swiss"$'\n'"Connection to $swiss canceled."$'\n' 0
check 3.19.0 connect_fails=cancelled "connect Switzerland" "${n423}Connecting to $swiss"$'\n'"Connection to $swiss canceled."$'\n' 0
check 3.17 connect_fails=vpn-running "connect Switzerland" "$sp$n317$sp${sp}Connecting to $swiss"$'\n'"${sp}You are disconnected from NordVPN."$'\n'"$sp" 1
check 5.3 connect_fails=not-logged-in "connect Switzerland" $'You\'re not logged in.\n' 1
check 4.2.3 connect_fails=not-logged-in "connect Switzerland" "${n423}You are not logged in."$'\n' 1

# disconnect.
check 5.3 state=Connected disconnect $'You are disconnected from NordVPN.\n'"$rate"$'\n' 0
check 5.3 "" disconnect $'You are not connected to NordVPN.\n' 0
check "" "" disconnect $'You are not connected to NordVPN.\n' 1
check 5.3 state=Paused disconnect $'Pause canceled. You are disconnected from the VPN.\n' 0

# set killswitch on / off.
check 5.3 "" "set killswitch on" $'Kill Switch has been successfully set to \'enabled\'.\n' 0
check 5.3 killswitch=enabled "set killswitch off" $'Kill Switch has been successfully set to \'disabled\'.\n' 0
check 4.2.3 "" "set killswitch on" "${n423}Kill Switch is set to 'enabled' successfully."$'\n' 0
check 3.17 killswitch=enabled "set killswitch off" "$sp$n317${sp}Kill Switch is set to 'disabled' successfully."$'\n' 0
check 5.3 killswitch=enabled "set killswitch on" $'Kill Switch is already set to \'enabled\'.\n' 0
check 5.3 "" "set killswitch off" $'Kill Switch is already set to \'disabled\'.\n' 0
check "" "" "set killswitch off" $'Kill Switch is already set to \'disabled\'.\n' 1
check 5.3 firewall=disabled "set killswitch on" $'Firewall must be enabled to use \'Kill Switch\'.\n' 0
check 3.16.2 firewall=disabled "set killswitch on" "$sp$n317${sp}Firewall must be enabled to use 'killswitch'."$'\n' 0
check "" firewall=disabled "set killswitch on" $'Firewall must be enabled to use \'Kill Switch\'.\n' 1
check 5.3 killswitch_fails=enabled "set killswitch on" \
  $'Something went wrong. Please try again. If the problem persists, contact our customer support.\n' 1
check 5.3 killswitch_fails=enabled,killswitch=enabled "set killswitch off" \
  $'Kill Switch has been successfully set to \'disabled\'.\n' 0

# status.
check 5.3 "" status $'Status: Disconnected\n' 0
check 5.3 state=Connecting status $'Status: Connecting\n' 0
check 5.0.0 state=Paused status $'Status: Paused\nPause time left: 04:59\n' 0
check "" state=Paused status $'Status: Paused\n' 0
check 3.20.1 state=Reconnecting status "${n423}Status: Reconnecting"$'\n' 0
check 3.20.1 state=Disconnecting status "${n423}Status: Disconnecting"$'\n' 0
check 5.3 state=Connected status "$status_head"$'Current protocol: UDP\nPost-quantum VPN: Disabled\n'"$status_tail" 0
check "" state=Connected status "$status_head" 0
check 3.19.0 state=Connected status "$n423$status_head"$'Current protocol: UDP\n'"$status_tail" 0
check 3.17 state=Connected status "$sp$n317${sp}Status: Connected"$'\nHostname: ch123.nordvpn.com\nIP: 185.0.2.1\nCountry: Switzerland\nCity: Zurich\nCurrent technology: NORDLYNX\nCurrent protocol: UDP\n'"$status_tail" 0

# The profile from the state directory, when the environment names none.
ENV_CHANGE="-u NORDVPN_SIM_PROFILE" check "" profile=3.17 status "$sp$n317${sp}Status: Disconnected"$'\n' 0

# Profiles that do not exist.
check 2.9 "" status $'nordvpn simulator: unknown profile "2.9"\n' 3
check newest "" status $'nordvpn simulator: unknown profile "newest"\n' 3

if ((failures > 0)); then
  echo "$failures of $cases cases failed"
  exit 1
fi
echo "PASS: $cases cases"
