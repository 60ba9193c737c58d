// The client simulator's answers, byte for byte, as the tool receives them.
#pragma once

namespace e2e::answers {

// Supplies the client's fixed texts for status, disconnect, kill switch and connect commands and
// for an unreachable daemon. Tests splice them unchanged between the tool's own styled lines, so
// one altered byte changes the output a whole run is compared with. Each answer ends in a line
// feed and can be joined to the next without a separator.
inline constexpr char kStatusDisconnected[] = "Status: Disconnected\n";
// Address, country and city agree with the Swiss location document in hostile_test.cpp.
inline constexpr char kStatusConnected[] =
    "Status: Connected\n"
    "Server: Switzerland #123\n"
    "Hostname: ch123.nordvpn.com\n"
    "IP: 185.0.2.1\n"
    "Country: Switzerland\n"
    "City: Zurich\n"
    "Current technology: NORDLYNX\n";
inline constexpr char kStatusConnecting[] = "Status: Connecting\n";
inline constexpr char kStatusPaused[] = "Status: Paused\n";

// The last two literals form one line; there is no line feed after the question.
inline constexpr char kDisconnected[] =
    "You are disconnected from NordVPN.\n"
    "How would you rate your connection quality on a scale from 1 (poor) to 5 (excellent)? "
    "Type 'nordvpn rate [1-5]'.\n";
inline constexpr char kNotConnected[] = "You are not connected to NordVPN.\n";

inline constexpr char kKillSwitchOff[] = "Kill Switch has been successfully set to 'disabled'.\n";
inline constexpr char kKillSwitchOn[] = "Kill Switch has been successfully set to 'enabled'.\n";
// Same outcome in another word order, so matching the whole newer sentence would miss it.
inline constexpr char kKillSwitchOffOld[] = "Kill Switch is set to 'disabled' successfully.\n";
inline constexpr char kKillSwitchOnOld[] = "Kill Switch is set to 'enabled' successfully.\n";
inline constexpr char kKillSwitchAlreadyOff[] = "Kill Switch is already set to 'disabled'.\n";
inline constexpr char kKillSwitchAlreadyOn[] = "Kill Switch is already set to 'enabled'.\n";
// Names the Kill Switch but gives no state, so the name alone does not show success.
inline constexpr char kFirewallOff[] = "Firewall must be enabled to use 'Kill Switch'.\n";

inline constexpr char kConnectedSwiss[] =
    "Connecting to Switzerland #123 (ch123.nordvpn.com)\n"
    "You are connected to Switzerland #123 (ch123.nordvpn.com)!\n";
inline constexpr char kConnectedGerman[] =
    "Connecting to Germany #123 (de123.nordvpn.com)\n"
    "You are connected to Germany #123 (de123.nordvpn.com)!\n";
inline constexpr char kNotLoggedIn[] = "You're not logged in.\n";
inline constexpr char kNoServer[] = "The specified server does not exist.\n";
// Opens with the same line as kConnectedSwiss; only what follows tells failure from success.
inline constexpr char kUnreachable[] =
    "Connecting to Switzerland #123 (ch123.nordvpn.com)\n"
    "We couldn't connect you to the VPN. Please check your internet connection and try again. "
    "If the issue persists, contact our customer support.\n";

inline constexpr char kDaemonStopped[] = "We couldn't reach System Daemon.\n";

// Four spinner frames and their clearing sequence, standing in front of each
// answer.
inline constexpr char kSpinner[] = "\r-\r\\\r|\r/\r  \r";

}  // namespace e2e::answers
