# shellcheck shell=bash
# The texts of the Linux `nordvpn` client as it prints them to a pipe: no
# colours, one line feed after each message. Sourced by the client simulator
# (tests/sim/nordvpn) and by the world's client (tests/world/nordvpn), so both
# answer with the same words. Each text_ function prints one answer.
#
# Which release speaks is set by client_profile (below): client_version is the
# release as a number, major * 10000 + minor * 100 + patch (50300 for 5.3.0),
# and client_short is 1 for the simulator's own short form of 5.3: the status
# stops after "Current technology" and has no pause time, as the demo and the
# older tests show it. Without a call the short form of 5.3 speaks. A release
# for which a text is not known makes text_unknown end the script with status
# 3, so a test never meets an invented text.

: "${client_version:=50300}" "${client_short:=1}" "${client_release:=5.3}"

# client_profile NAME: "" or "default" (the short form of 5.3), or a release
# "X.Y" or "X.Y.Z" from 3.16.0 on ("5.3", "3.17"). Returns 1 for anything else.
client_profile() {
  local major minor patch rest
  client_short=0
  case "$1" in
    "" | default) client_version=50300 client_short=1 client_release=5.3; return 0 ;;
  esac
  IFS=. read -r major minor patch rest <<<"$1"
  [[ -z "$rest" && "$major" =~ ^[0-9]+$ && "$minor" =~ ^[0-9]+$ && "${patch:-0}" =~ ^[0-9]+$ ]] || return 1
  ((minor < 100 && ${patch:-0} < 100)) || return 1
  client_version=$((10#$major * 10000 + 10#$minor * 100 + 10#${patch:-0}))
  client_release=$1
  ((client_version >= 31600))
}

from() { ((client_version >= $1)); }       # from 3.18.0: from 31800
up_to() { ((client_version <= $1)); }      # up to 4.2.3: up_to 40203

text_unknown() {
  printf 'nordvpn simulator: no known text of release %s for %s\n' "$client_release" "$1" >&2
  exit 3
}

say() { printf '%s\n' "$@"; }

# Standard error, before anything else, when the home directory is unknown.
# client_home_missing tells whether this release stops for it.
client_home_missing() {
  if from 31700 && ! from 31800; then
    [[ -z "${XDG_CONFIG_HOME:-}" && -z "${HOME:-}" ]]
  else
    [[ -z "${HOME:-}" ]]
  fi
}

text_home_missing() {  # text_home_missing "YYYY/MM/DD hh:mm:ss"
  if from 31700 && ! from 31800; then
    say "$1 [Fatal] neither \$XDG_CONFIG_HOME nor \$HOME are defined"
  elif from 31800; then
    say "$1 [Fatal] cannot get user home dir"
  else
    text_unknown "a missing home directory"
  fi
}

# client_config_dir STAMP ARG...: what the client does first with its own
# files, once it knows its home: makes $HOME/.config/nordvpn (mode 0700,
# parents as needed) and appends a line to its log cli.log there (the
# simulator's own: "STAMP nordvpn ARG..."), a failed write passed over. Returns 1 after the fatal line (time stamp STAMP)
# on standard error when HOME names nothing or the folder cannot be made.
# Known of release 5.3 on; older ones make nothing here.
client_config_dir() {
  from 50300 || return 0
  local home=${HOME%"${HOME##*[!/]}"}
  if [[ ! -e "${home:-/}" ]]; then
    say "$1 [Fatal] user does not have a home directory" >&2
    return 1
  fi
  local folder=$home/.config/nordvpn
  if ! client_make_folder "$folder"; then
    say "$1 [Fatal] ensuring config dir: making directories: $REPLY" >&2
    return 1
  fi
  local IFS=' '
  { printf '%s nordvpn %s\n' "$1" "${*:2}" >>"$folder/cli.log"; } 2>/dev/null || true
}

# client_make_folder PATH: PATH and its missing parents made, each mode 0700,
# from the top down; when one cannot be, REPLY is the client's words for it:
# "mkdir PATH: REASON" with the first folder that failed and the system's
# reason in lower case ("mkdir /root/.config: read-only file system").
client_make_folder() {
  local path=$1 error
  [[ -d "$path" ]] && return 0
  if [[ -e "$path" ]]; then
    REPLY="mkdir $path: not a directory"
    return 1
  fi
  local parent=${path%/*}
  if [[ -n "$parent" && "$parent" != "$path" ]]; then
    client_make_folder "$parent" || return 1
  fi
  error=$(LC_ALL=C mkdir -m 0700 -- "$path" 2>&1) && return 0
  [[ -d "$path" ]] && return 0
  error=${error##*: }
  REPLY="mkdir $path: ${error,}"
  return 1
}

# The progress spinner around one call to the daemon, one frame long: only
# releases before 3.18.0 write it into a pipe.
text_spinner() {
  from 31800 || printf '\r-\r  \r'
}

# The new-version notice before a command's own output: only releases before
# 5.0.0 write it into a pipe (this one is always outdated).
text_update_notice() {
  if from 50000; then
    return 0
  elif from 40300; then
    say "A new version of NordVPN is available!" "Please update the app."
  elif from 31900; then
    say "A new version of NordVPN is available!" "Please update the application."
  else
    say "A new version of NordVPN is available! Please update the application."
  fi
}

# The daemon's socket file is missing (a stopped service).
text_daemon_missing() {
  if from 40300; then
    say "Couldn't find /run/nordvpn/nordvpnd.sock. To fix the issue, you may need to reinstall the app."
  else
    say "/run/nordvpn/nordvpnd.sock not found."
  fi
  say "The NordVPN background service isn't running. Execute the \"systemctl enable --now nordvpnd\" command with root privileges to start the background service. If you're using NordVPN in an environment without systemd (a container, for example), use the \"/etc/init.d/nordvpn start\" command."
}

# The socket is there but nothing listens.
text_daemon_unreachable() {
  if from 40300; then
    say "We couldn't reach System Daemon."
  elif from 31607; then
    say "Cannot reach System Daemon."
  else
    text_unknown "an unreachable daemon"
  fi
}

text_permission_denied() {
  from 31803 || text_unknown "a denied socket"
  say "Permission denied. Please grant necessary permissions before using the application by executing the following commands:" \
    "" \
    "sudo groupadd nordvpn" \
    "sudo usermod -aG nordvpn \$USER" \
    "" \
    "After doing so, reboot your device afterwards for this to take an effect."
}

text_no_command() { say "Command '$*' doesn't exist."; }

# text_status STATE [COUNTRY NUMBER HOSTNAME IP CITY]: the status; the server
# lines only when STATE is Connected.
text_status() {
  case "$1" in
    Paused) from 50000 || text_unknown "the paused status" ;;
    Reconnecting | Disconnecting) up_to 32001 || text_unknown "the status $1" ;;
  esac
  say "Status: $1"
  if [[ "$1" == Paused && "$client_short" == 0 ]]; then
    say "Pause time left: 04:59"
  fi
  [[ "$1" == Connected ]] || return 0
  from 31800 && say "Server: $2 #$3"
  say "Hostname: $4" \
    "IP: $5" \
    "Country: $2" \
    "City: $6" \
    "Current technology: NORDLYNX"
  [[ "$client_short" == 0 ]] || return 0
  say "Current protocol: UDP"
  from 31901 && say "Post-quantum VPN: Disabled"
  say "Transfer: 2.08 KiB received, 1.15 KiB sent" \
    "Uptime: 4 seconds"
}

text_not_connected() { say "You are not connected to NordVPN."; }

text_disconnected() {
  say "You are disconnected from NordVPN." \
    "How would you rate your connection quality on a scale from 1 (poor) to 5 (excellent)? Type 'nordvpn rate [1-5]'."
}

text_pause_cancelled() {
  from 50300 || text_unknown "a disconnect while paused"
  say "Pause canceled. You are disconnected from the VPN."
}

text_not_logged_in() {
  if from 40300; then
    say "You're not logged in."
  else
    say "You are not logged in."
  fi
}

text_no_server() { say "The specified server does not exist."; }

# text_connecting SERVER, text_connected SERVER, text_connect_cancelled
# SERVER: SERVER as in "Switzerland #123 (ch123.nordvpn.com)".
text_connecting() { say "Connecting to $1"; }

text_connected() { say "You are connected to $1!"; }

text_connect_in_progress() { say "Connecting to NordVPN is already in progress."; }

text_connect_failed() {
  if from 40300; then
    say "We couldn't connect you to the VPN. Please check your internet connection and try again. If the issue persists, contact our customer support."
  elif from 31609; then
    say "The VPN connection has failed. Please check your internet connection and try connecting to the VPN again. If the issue persists, contact our customer support."
  else
    text_unknown "a failed connection"
  fi
}

text_connect_cancelled() {
  from 31900 || text_unknown "a cancelled connection"
  say "Connection to $1 canceled."
}

# Releases before 3.19.0, when the daemon had already started the VPN.
text_connect_vpn_running() {
  from 31900 && text_unknown "a VPN that the daemon already started"
  say "You are disconnected from NordVPN."
}

text_firewall_disabled() {
  if from 31603; then
    say "Firewall must be enabled to use 'Kill Switch'."
  else
    say "Firewall must be enabled to use 'killswitch'."
  fi
}

# text_killswitch_already enabled|disabled
text_killswitch_already() { say "Kill Switch is already set to '$1'."; }

# text_killswitch_set enabled|disabled [old]: "old" forces the wording of the
# releases before 4.3.0.
text_killswitch_set() {
  if [[ "${2:-}" != old ]] && from 40300; then
    say "Kill Switch has been successfully set to '$1'."
  else
    say "Kill Switch is set to '$1' successfully."
  fi
}

text_something_wrong() {
  say "Something went wrong. Please try again. If the problem persists, contact our customer support."
}
