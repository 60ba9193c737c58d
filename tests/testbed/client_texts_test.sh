#!/bin/bash
# client_texts_test.sh: the client simulator (testbed/client) run by itself,
# one command per case, each answer and exit status compared byte for byte
# with what the client of that release writes into a pipe (the texts of
# testbed/client/texts.tsv: which release speaks which row, the spinner
# frames and notices around them, the exit statuses), and every text
# reachable.
# shellcheck disable=SC2317  # the case functions run through test_expect_success
set -euo pipefail
# shellcheck source=scripts/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"

sim=$MORVIK_SOURCE_DIR/testbed/client/nordvpn
texts=$MORVIK_SOURCE_DIR/testbed/client/texts.sh
tmp=
temp_dir tmp sim-texts

# answer RELEASE SWITCHES COMMAND EXPECTED STATUS: runs "nordvpn COMMAND" as
# RELEASE ("" for the default) in a fresh state directory whose switch files
# are SWITCHES ("name=value,name=value"); ENV_CHANGE (an env(1) argument
# list) changes its environment.
answer() {
  local release=$1 switches=$2 command=$3 want=$4 want_status=$5
  local dir="$tmp/case$MORVIK_CASES" got status item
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
    printf '  want (status %s): %q\n  got  (status %s): %q\n' "$want_status" "$want" "$status" "$got"
    return 1
  fi
}

# says RELEASE SWITCHES COMMAND EXPECTED STATUS: the case of answer.
says() {
  test_expect_success "release ${1:-default}${2:+, $2}${ENV_CHANGE:+, env ${ENV_CHANGE//$tmp/TMP}}: nordvpn $3" answer "$@"
}

# same WHAT EXPECTED ACTUAL: the case that ACTUAL is EXPECTED.
same() {
  test_expect_success "$1" expect_text "$2" "$3" "$1"
}

# The client's texts, from testbed/client/texts.tsv.
# text VAR RELEASE KEY [NAME=VALUE...]: VAR becomes the text KEY of RELEASE,
# with its line feed, each {NAME} filled in.
text() {
  local got
  # shellcheck source=testbed/client/texts.sh
  got=$(. "$texts" && client_profile "$2" && client_say "${@:3}" && printf .) || fail "no text $3 of release $2"
  printf -v "$1" '%s' "${got%.}"
}
# (Named first, so that the shell checker sees them set.)
sp='' n317='' n423='' n460='' home_missing='' home_missing_old='' no_home=''
not_a_folder='' read_only='' advice='' missing='' missing_old=''
unreachable='' unreachable_old='' denied='' connecting='' connected=''
in_progress='' connect_failed='' connect_failed_old='' cancelled=''
vpn_running='' not_logged_in='' not_logged_in_old='' disconnected=''
not_connected='' pause_cancelled='' ks_on='' ks_off='' ks_on_old=''
ks_off_old='' already_on='' already_off='' firewall='' firewall_old=''
wrong='' disconnected_status='' connecting_status='' paused_status=''
pause_left='' reconnecting_status='' disconnecting_status=''
connected_status='' server_line='' details='' tail='' tail_old=''
swiss='Switzerland #123 (ch123.nordvpn.com)'
stamp="2026/12/25 10:00:00"
text sp 3.17 spinner
text n317 3.17 update_notice
text n423 4.2.3 update_notice
text n460 4.6.0 update_notice
text home_missing 5.3 home_missing stamp="$stamp"
text home_missing_old 3.17 home_missing stamp="$stamp"
text no_home 5.3 no_home stamp="$stamp"
text not_a_folder 5.3 config_dir_failed stamp="$stamp" reason="mkdir $tmp/filed/.config: not a directory"
text read_only 5.3 config_dir_failed stamp="$stamp" reason="mkdir $tmp/ro/.config: read-only file system"
text advice 5.3 service_advice
text missing 5.3 daemon_missing
text missing_old 4.2.3 daemon_missing
text unreachable 5.3 daemon_unreachable
text unreachable_old 4.2.3 daemon_unreachable
text denied 5.3 permission_denied
text connecting 5.3 connecting server="$swiss"
text connected 5.3 connected server="$swiss"
text in_progress 5.3 connect_in_progress
text connect_failed 5.3 connect_failed
text connect_failed_old 4.2.3 connect_failed
text cancelled 5.3 connect_cancelled server="$swiss"
text vpn_running 3.17 connect_vpn_running
text not_logged_in 5.3 not_logged_in
text not_logged_in_old 4.2.3 not_logged_in
text disconnected 5.3 disconnected
text not_connected 5.3 not_connected
text pause_cancelled 5.3 pause_cancelled
text ks_on 5.3 killswitch_set setting=enabled
text ks_off 5.3 killswitch_set setting=disabled
text ks_on_old 4.2.3 killswitch_set setting=enabled
text ks_off_old 3.17 killswitch_set setting=disabled
text already_on 5.3 killswitch_already setting=enabled
text already_off 5.3 killswitch_already setting=disabled
text firewall 5.3 firewall_disabled
text firewall_old 3.16.2 firewall_disabled
text wrong 5.3 something_wrong
text disconnected_status 5.3 status_Disconnected
text connecting_status 5.3 status_Connecting
text paused_status 5.0.0 status_Paused
text pause_left 5.0.0 status_pause_left
text reconnecting_status 3.20.1 status_Reconnecting
text disconnecting_status 3.20.1 status_Disconnecting
text connected_status 5.3 status_Connected
text server_line 5.3 status_server country=Switzerland number=123
text details 5.3 status_details host=ch123.nordvpn.com ip=185.0.2.1 country=Switzerland city=Zurich
text tail 5.3 status_tail
text tail_old 3.19.0 status_tail
status_head=$connected_status$server_line$details

# Without a home directory, before anything else.
ENV_CHANGE="-u HOME" says 5.3 clock="$stamp" status "$home_missing" 1
ENV_CHANGE="-u HOME -u XDG_CONFIG_HOME" says 3.17 clock="$stamp" status "$home_missing_old" 1
ENV_CHANGE="HOME= XDG_CONFIG_HOME=$tmp" says 3.17 "" status "$sp$n317$sp$disconnected_status" 0
ENV_CHANGE="HOME= XDG_CONFIG_HOME=$tmp" says 5.3 clock="$stamp" status "$home_missing" 1
ENV_CHANGE="-u HOME" says "" clock="$stamp" disconnect "$home_missing" 1

# The client's folder in its home: made (0700) with a line of its log, the
# fatal line when HOME names nothing or the folder cannot be made; an older
# release makes nothing.
mkdir "$tmp/home" "$tmp/filed" "$tmp/old"
ENV_CHANGE="HOME=$tmp/home" says 5.3 clock="$stamp" "set killswitch on" "$ks_on" 0
same "the client's folder and its mode" "700 700" \
  "$(stat -c %a "$tmp/home/.config" "$tmp/home/.config/nordvpn" 2>&1 | paste -sd' ' -)"
same "the client's log" "2026/12/25 10:00:00 nordvpn set killswitch on" \
  "$(cat "$tmp/home/.config/nordvpn/cli.log" 2>&1)"
ENV_CHANGE="HOME=$tmp/home" says "" clock="$stamp" status "$disconnected_status" 0
same "the log, appended" "2026/12/25 10:00:00 nordvpn set killswitch on|2026/12/25 10:00:00 nordvpn status" \
  "$(paste -sd'|' "$tmp/home/.config/nordvpn/cli.log" 2>&1)"
# The log's rotation: a line that would take it past log_limit bytes goes
# into a new log with the old one's owner, the old one gzipped.
ENV_CHANGE="HOME=$tmp/home" says 5.3 clock="$stamp",log_limit=100 status "$disconnected_status" 0
rotation_case=$MORVIK_CASES
same "the log, rotated" "2026/12/25 10:00:00 nordvpn status" "$(cat "$tmp/home/.config/nordvpn/cli.log")"
same "the rotated log, compressed" "2026/12/25 10:00:00 nordvpn set killswitch on|2026/12/25 10:00:00 nordvpn status" \
  "$(gzip -dc "$tmp"/home/.config/nordvpn/cli-*.log.gz | paste -sd'|' -)"
same "the rotated log, uncompressed" "" "$(compgen -G "$tmp/home/.config/nordvpn/cli-*.log" || true)"
same "what the rotation says" "rotated; the backup compressed" "$(cat "$tmp/case$rotation_case/rotations")"
rm -f "$tmp"/home/.config/nordvpn/cli-*.log.gz
ENV_CHANGE="HOME=$tmp/nowhere" says 5.3 clock="$stamp" status "$no_home" 1
: >"$tmp/filed/.config"
ENV_CHANGE="HOME=$tmp/filed/" says "" clock="$stamp" "connect Switzerland" "$not_a_folder" 1
ENV_CHANGE="HOME=$tmp/filed/.config" says 5.3 clock="$stamp" status "$not_a_folder" 1
ENV_CHANGE="HOME=$tmp/old" says 4.6.0 "" status "$n460$disconnected_status" 0
same "an older release's home" "" "$(ls -A "$tmp/old")"
# A read-only file system, where a mount namespace of its own can be had.
test_prereq MOUNTNS "no mount namespace here: not root" unshare --mount --propagation private true
read_only_home() {
  local got
  mkdir "$tmp/ro" "$tmp/ro-state"
  echo "2026/12/25 10:00:00" >"$tmp/ro-state/clock"
  # shellcheck disable=SC2016  # expanded by the inner shell
  got=$(unshare --mount --propagation private sh -c \
          'mount --bind "$0" "$0" && mount -o remount,bind,ro "$0" && exec "$@"' "$tmp/ro" \
          env NORDVPN_SIM_DIR="$tmp/ro-state" HOME="$tmp/ro" NORDVPN_SIM_PROFILE=5.3 "$sim" status 2>&1 \
          && status=0 || status=$?; printf 'status %s' "$status")
  expect_text "${read_only}status 1" "$got" "a read-only home"
}
test_expect_success MOUNTNS "a read-only home" read_only_home

# Spinner and new-version notice by release.
says 3.17 "" status "$sp$n317$sp$disconnected_status" 0
says 3.18 "" status "$n317$disconnected_status" 0
says 4.2.3 "" status "$n423$disconnected_status" 0
says 4.6.0 "" status "$n460$disconnected_status" 0
says 5.0.0 "" status "$disconnected_status" 0

# The daemon out of reach.
says 5.3 daemon=missing status "$missing$advice" 1
says 4.2.3 daemon=missing status "$missing_old$advice" 1
says 3.17 daemon=missing "set killswitch off" "$sp$missing_old$advice" 1
says 5.3 daemon=refused status "$unreachable" 1
says "" daemon=stopped status "$unreachable" 1
says 4.2.3 daemon=refused status "$unreachable_old" 1
says 3.17 daemon=refused connect "$sp$unreachable_old" 1
says 5.3 daemon=denied status "$denied" 1
says 3.18.3 daemon=denied status "$denied" 1
says 3.17 daemon=denied status "${sp}nordvpn simulator: no known text of release 3.17 for a denied socket"$'\n' 3

# connect Switzerland.
says 5.3 "" "connect Switzerland" "$connecting$connected" 0
says 5.3 state=Connected "connect Switzerland" "$connecting$connected" 0
says 3.17 "" "connect Switzerland" "$sp$n317$sp$sp$connecting$sp$connected$sp" 0
says 5.3 state=Connecting "connect Switzerland" "$in_progress" 0
says 5.3 connect_fails=in-progress "connect Switzerland" "$in_progress" 0
says "" connect_fails=in-progress "connect Switzerland" "$in_progress" 1
says 5.3 connect_fails=unreachable "connect Switzerland" "$connecting$connect_failed" 1
says 4.2.3 connect_fails=unreachable "connect Switzerland" "$n423$connecting$connect_failed_old" 1
says 3.17 connect_fails=unreachable "connect Switzerland" "$sp$n317$sp$sp$connecting$sp$connect_failed_old$sp" 1
says 5.3 connect_fails=cancelled "connect Switzerland" "$connecting$cancelled" 0
says 3.19.0 connect_fails=cancelled "connect Switzerland" "$n423$connecting$cancelled" 0
says 3.17 connect_fails=vpn-running "connect Switzerland" "$sp$n317$sp$sp$connecting$sp$vpn_running$sp" 1
says 5.3 connect_fails=not-logged-in "connect Switzerland" "$not_logged_in" 1
says 4.2.3 connect_fails=not-logged-in "connect Switzerland" "$n423$not_logged_in_old" 1

# disconnect.
says 5.3 state=Connected disconnect "$disconnected" 0
says 5.3 "" disconnect "$not_connected" 0
says "" "" disconnect "$not_connected" 1
says 5.3 state=Paused disconnect "$pause_cancelled" 0

# set killswitch on / off.
says 5.3 "" "set killswitch on" "$ks_on" 0
says 5.3 killswitch=enabled "set killswitch off" "$ks_off" 0
says 4.2.3 "" "set killswitch on" "$n423$ks_on_old" 0
says 3.17 killswitch=enabled "set killswitch off" "$sp$n317$sp$ks_off_old" 0
says 5.3 killswitch=enabled "set killswitch on" "$already_on" 0
says 5.3 "" "set killswitch off" "$already_off" 0
says "" "" "set killswitch off" "$already_off" 1
says 5.3 firewall=disabled "set killswitch on" "$firewall" 0
says 3.16.2 firewall=disabled "set killswitch on" "$sp$n317$sp$firewall_old" 0
says "" firewall=disabled "set killswitch on" "$firewall" 1
says 5.3 killswitch_fails=enabled "set killswitch on" "$wrong" 1
says 5.3 killswitch_fails=enabled,killswitch=enabled "set killswitch off" "$ks_off" 0

# status.
says 5.3 "" status "$disconnected_status" 0
says 5.3 state=Connecting status "$connecting_status" 0
# The daemon's auto-connect: connecting until its end, then connected.
says 5.3 autoconnect=never status "$connecting_status" 0
says 5.3 autoconnect=never "connect Switzerland" "$in_progress" 0
says 5.3 autoconnect=$((EPOCHSECONDS + 600)),state=Disconnected status "$connecting_status" 0
says 5.3 autoconnect=$((EPOCHSECONDS - 1)) status "$status_head$tail" 0
says 5.0.0 state=Paused status "$paused_status$pause_left" 0
says "" state=Paused status "$paused_status" 0
says 3.20.1 state=Reconnecting status "$n423$reconnecting_status" 0
says 3.20.1 state=Disconnecting status "$n423$disconnecting_status" 0
says 5.3 state=Connected status "$status_head$tail" 0
says "" state=Connected status "$status_head" 0
says 3.19.0 state=Connected status "$n423$status_head$tail_old" 0
says 3.17 state=Connected status "$sp$n317$sp$connected_status$details$tail_old" 0

# The profile from the state directory, when the environment names none.
ENV_CHANGE="-u NORDVPN_SIM_PROFILE" says "" profile=3.17 status "$sp$n317$sp$disconnected_status" 0

# Profiles that do not exist.
says 2.9 "" status $'nordvpn simulator: unknown profile "2.9"\n' 3
says newest "" status $'nordvpn simulator: unknown profile "newest"\n' 3

# The data file's own form: KEY, FROM and TEXT, and a key's rows in the order
# of their FROM (the simulator takes the last one at or below its release).
bad_rows=$(awk -F'\t' '/^#/ { next }
  NF < 2 || NF > 3 || $1 !~ /^[A-Za-z_]+$/ || $2 !~ /^[0-9]+$/ { print NR ": " $0; next }
  ($1 in last) && $2 + 0 <= last[$1] { print NR ": " $0 " (FROM not after the row before)" }
  { last[$1] = $2 + 0 }' "$MORVIK_SOURCE_DIR/testbed/client/texts.tsv")
same "the rows of texts.tsv that are out of form or order" "" "$bad_rows"

test_done
