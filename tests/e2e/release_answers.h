// What two real releases of the client write into the tool's pipe, byte for
// byte, as the client simulator speaks them when NORDVPN_SIM_PROFILE names
// the release: today's 5.3 and the older 3.17, whose spinner frames and
// new-version notice stand in the pipe around each answer.
#pragma once

#include <string>
#include <vector>

namespace e2e {

// Holds the answer texts of one client release and puts them together as they arrive in the pipe.
// Texts both releases share are member defaults; release53() and release317() fill in the rest,
// and clientReleases() hands out both. An empty answer means that the release does not have it,
// which the sequence tests use to leave scenarios out. unary(), stream() and down() wrap a body in
// spinner frames and, where the ping succeeded, the notice; with both empty, as for 5.3, they
// return the bare text.
struct ClientRelease {
  // Becomes part of a gtest name, which allows no dot, hence the underscore in "Release5_3".
  std::string name;     // in test names
  std::string profile;  // NORDVPN_SIM_PROFILE
  std::string spinner;  // one frame and its clearing, around each daemon call
  std::string notice;   // the new-version notice after the ping

  // Default texts from here on hold for both releases, so a change to one alters the expected
  // output of each.
  std::string statusDisconnected = "Status: Disconnected\n";
  std::string statusConnecting = "Status: Connecting\n";
  std::string statusPaused;        // 5.0.0 on
  std::string statusReconnecting;  // up to 3.20.1
  std::string statusConnected;
  std::string disconnected =
      "You are disconnected from NordVPN.\n"
      "How would you rate your connection quality on a scale from 1 (poor) to 5 (excellent)? "
      "Type 'nordvpn rate [1-5]'.\n";
  std::string notConnected = "You are not connected to NordVPN.\n";
  std::string killSwitchOff;
  std::string killSwitchOn;
  std::string alreadyOff = "Kill Switch is already set to 'disabled'.\n";
  std::string alreadyOn = "Kill Switch is already set to 'enabled'.\n";
  std::string firewallOff = "Firewall must be enabled to use 'Kill Switch'.\n";
  std::string somethingWrong =
      "Something went wrong. Please try again. If the problem persists, contact our customer support.\n";
  std::string progress = "Connecting to Switzerland #123 (ch123.nordvpn.com)\n";
  std::string connected = "You are connected to Switzerland #123 (ch123.nordvpn.com)!\n";
  std::string connectFailed;
  std::string cancelled;   // 3.19.0 on
  std::string vpnRunning;  // before 3.19.0
  std::string inProgress = "Connecting to NordVPN is already in progress.\n";
  std::string notLoggedIn;
  std::string daemonMissing;
  std::string daemonRefused;
  std::string daemonDenied;  // 3.18.3 on
  // Starts with a blank because the test puts the clock text directly in front of it. It is used
  // without unary() or down(), so no spinner frame is expected around it.
  std::string homeMissing;   // after the time stamp

  // A command's whole answer: the ping, the notice, the command's call.
  std::string unary(const std::string& body) const { return spinner + notice + spinner + body; }
  // The connect stream: the call, each message read, the final read.
  std::string stream(const std::vector<std::string>& messages) const {
    // For two messages, with S for the spinner and N for the notice, the result is S N S, S first,
    // S second, S: five frames in all. An answer with one message still ends in a frame, which is
    // where it differs from unary().
    std::string text = spinner + notice + spinner;
    for (const std::string& message : messages) text += spinner + message;
    return text + spinner;
  }
  // The ping failed: the daemon is out of reach.
  std::string down(const std::string& body) const { return spinner + body; }
};

// Shared by both daemonMissing answers; only the sentence before it differs between the releases.
inline const std::string kSystemdAdvice =
    "The NordVPN background service isn't running. Execute the \"systemctl enable --now nordvpnd\" command with "
    "root privileges to start the background service. If you're using NordVPN in an environment without systemd "
    "(a container, for example), use the \"/etc/init.d/nordvpn start\" command.\n";

// The counters are fixed figures, so the simulator has to print exactly these for the byte
// comparison to hold.
inline const std::string kStatusTail =
    "Transfer: 2.08 KiB received, 1.15 KiB sent\n"
    "Uptime: 4 seconds\n";

// Leaves spinner, notice, statusReconnecting and vpnRunning empty. The last two drop their
// scenarios for this release.
inline ClientRelease release53() {
  ClientRelease r;
  r.name = "Release5_3";
  r.profile = "5.3";
  r.statusPaused = "Status: Paused\nPause time left: 04:59\n";
  // Adjacent literals join before the + is applied, so the tail is appended once to the whole
  // text. Unlike 3.17, this answer has a Server and a Post-quantum line.
  r.statusConnected =
      "Status: Connected\n"
      "Server: Switzerland #123\n"
      "Hostname: ch123.nordvpn.com\n"
      "IP: 185.0.2.1\n"
      "Country: Switzerland\n"
      "City: Zurich\n"
      "Current technology: NORDLYNX\n"
      "Current protocol: UDP\n"
      "Post-quantum VPN: Disabled\n" +
      kStatusTail;
  r.killSwitchOff = "Kill Switch has been successfully set to 'disabled'.\n";
  r.killSwitchOn = "Kill Switch has been successfully set to 'enabled'.\n";
  r.connectFailed =
      "We couldn't connect you to the VPN. Please check your internet connection and try again. "
      "If the issue persists, contact our customer support.\n";
  r.cancelled = "Connection to Switzerland #123 (ch123.nordvpn.com) canceled.\n";
  r.notLoggedIn = "You're not logged in.\n";
  r.daemonMissing =
      "Couldn't find /run/nordvpn/nordvpnd.sock. To fix the issue, you may need to reinstall the app.\n" +
      kSystemdAdvice;
  r.daemonRefused = "We couldn't reach System Daemon.\n";
  r.daemonDenied =
      "Permission denied. Please grant necessary permissions before using the application by executing the "
      "following commands:\n"
      "\n"
      "sudo groupadd nordvpn\n"
      "sudo usermod -aG nordvpn $USER\n"
      "\n"
      "After doing so, reboot your device afterwards for this to take an effect.\n";
  r.homeMissing = " [Fatal] cannot get user home dir\n";
  return r;
}

// Leaves statusPaused, cancelled and daemonDenied empty, so the scenarios that need them run only
// against 5.3.
inline ClientRelease release317() {
  ClientRelease r;
  r.name = "Release3_17";
  r.profile = "3.17";
  // Six bytes: return, dash, return, two blanks that cover the dash, return. On a terminal the
  // frame vanishes, but in a pipe each byte stays and must be expected.
  r.spinner = "\r-\r  \r";
  r.notice = "A new version of NordVPN is available! Please update the application.\n";
  r.statusReconnecting = "Status: Reconnecting\n";
  r.statusConnected =
      "Status: Connected\n"
      "Hostname: ch123.nordvpn.com\n"
      "IP: 185.0.2.1\n"
      "Country: Switzerland\n"
      "City: Zurich\n"
      "Current technology: NORDLYNX\n"
      "Current protocol: UDP\n" +
      kStatusTail;
  r.killSwitchOff = "Kill Switch is set to 'disabled' successfully.\n";
  r.killSwitchOn = "Kill Switch is set to 'enabled' successfully.\n";
  r.connectFailed =
      "The VPN connection has failed. Please check your internet connection and try connecting to the VPN "
      "again. If the issue persists, contact our customer support.\n";
  // The same words as the first line of the disconnected answer, but without the rating question
  // after it.
  r.vpnRunning = "You are disconnected from NordVPN.\n";
  r.notLoggedIn = "You are not logged in.\n";
  r.daemonMissing = "/run/nordvpn/nordvpnd.sock not found.\n" + kSystemdAdvice;
  r.daemonRefused = "Cannot reach System Daemon.\n";
  r.homeMissing = " [Fatal] neither $XDG_CONFIG_HOME nor $HOME are defined\n";
  return r;
}

// Built once on the first call. A release added here runs through each scenario it has the answer
// for, without changes to the scenario table.
inline const std::vector<ClientRelease>& clientReleases() {
  static const std::vector<ClientRelease> releases{release53(), release317()};
  return releases;
}

}  // namespace e2e
