# shellcheck shell=bash
# The texts of the Linux `nordvpn` client as it prints them to a pipe: no
# colours, one line feed after each message. Sourced by the client simulator
# (tests/sim/nordvpn) and by the world's client (tests/world/nordvpn), so both
# answer with the same words. Each function prints one answer.

say() { printf '%s\n' "$@"; }

text_daemon_unreachable() { say "We couldn't reach System Daemon."; }

text_no_command() { say "Command '$*' doesn't exist."; }

# text_status STATE [COUNTRY NUMBER HOSTNAME IP CITY]: the status; the server
# lines only when STATE is Connected.
text_status() {
  say "Status: $1"
  if [[ "$1" == Connected ]]; then
    say "Server: $2 #$3" \
      "Hostname: $4" \
      "IP: $5" \
      "Country: $2" \
      "City: $6" \
      "Current technology: NORDLYNX"
  fi
}

text_not_connected() { say "You are not connected to NordVPN."; }

text_disconnected() {
  say "You are disconnected from NordVPN." \
    "How would you rate your connection quality on a scale from 1 (poor) to 5 (excellent)? Type 'nordvpn rate [1-5]'."
}

text_not_logged_in() { say "You're not logged in."; }

text_no_server() { say "The specified server does not exist."; }

# text_connecting SERVER, text_connected SERVER: SERVER as in
# "Switzerland #123 (ch123.nordvpn.com)".
text_connecting() { say "Connecting to $1"; }

text_connected() { say "You are connected to $1!"; }

text_connect_failed() {
  say "We couldn't connect you to the VPN. Please check your internet connection and try again. If the issue persists, contact our customer support."
}

text_firewall_disabled() { say "Firewall must be enabled to use 'Kill Switch'."; }

# text_killswitch_already enabled|disabled
text_killswitch_already() { say "Kill Switch is already set to '$1'."; }

# text_killswitch_set enabled|disabled [old]: the older client's wording with
# "old".
text_killswitch_set() {
  if [[ "${2:-}" == old ]]; then
    say "Kill Switch is set to '$1' successfully."
  else
    say "Kill Switch has been successfully set to '$1'."
  fi
}
