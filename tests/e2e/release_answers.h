// What two real releases of the client write into the tool's pipe, byte for
// byte, as the client simulator speaks them when NORDVPN_SIM_PROFILE names
// the release: today's 5.3 and the older 3.17, whose spinner frames and
// new-version notice stand in the pipe around each answer. The texts are
// those of testbed/client/texts.tsv.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/client_texts.h"

namespace e2e {

struct ClientRelease {
  // Becomes part of a gtest name, which allows no dot, hence the underscore in "Release5_3".
  std::string name;     // in test names
  std::string profile;  // NORDVPN_SIM_PROFILE
  std::string spinner;  // one frame and its clearing, around each daemon call
  std::string notice;   // the new-version notice after the ping

  std::string statusDisconnected;
  std::string statusConnecting;
  std::string statusPaused;        // 5.0.0 on
  std::string statusReconnecting;  // up to 3.20.1
  std::string statusConnected;
  std::string disconnected;
  std::string notConnected;
  std::string killSwitchOff;
  std::string killSwitchOn;
  std::string alreadyOff;
  std::string alreadyOn;
  std::string firewallOff;
  std::string somethingWrong;
  std::string progress;
  std::string connected;
  std::string connectFailed;
  std::string cancelled;   // 3.19.0 on
  std::string vpnRunning;  // before 3.19.0
  std::string inProgress;
  std::string notLoggedIn;
  std::string daemonMissing;
  std::string daemonRefused;
  std::string daemonDenied;  // 3.18.3 on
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

// Release VERSION's answers from testbed/client/texts.tsv; a text that the
// release does not have stays empty.
inline ClientRelease clientRelease(std::string name, std::string profile, int version) {
  const auto text = [version](std::string_view key, morvik::test::TextFields fields = {}) {
    return morvik::test::knownClientText(key, version, fields).value_or("");
  };
  const std::string swiss = "Switzerland #123 (ch123.nordvpn.com)";
  ClientRelease r;
  r.name = std::move(name);
  r.profile = std::move(profile);
  r.spinner = text("spinner");
  r.notice = text("update_notice");
  r.statusDisconnected = text("status_Disconnected");
  r.statusConnecting = text("status_Connecting");
  const std::string paused = text("status_Paused");
  if (!paused.empty()) r.statusPaused = paused + text("status_pause_left");
  r.statusReconnecting = text("status_Reconnecting");
  r.statusConnected =
      text("status_Connected") + text("status_server", {{"country", "Switzerland"}, {"number", "123"}}) +
      text("status_details",
           {{"host", "ch123.nordvpn.com"}, {"ip", "185.0.2.1"}, {"country", "Switzerland"}, {"city", "Zurich"}}) +
      text("status_tail");
  r.disconnected = text("disconnected");
  r.notConnected = text("not_connected");
  r.killSwitchOff = text("killswitch_set", {{"setting", "disabled"}});
  r.killSwitchOn = text("killswitch_set", {{"setting", "enabled"}});
  r.alreadyOff = text("killswitch_already", {{"setting", "disabled"}});
  r.alreadyOn = text("killswitch_already", {{"setting", "enabled"}});
  r.firewallOff = text("firewall_disabled");
  r.somethingWrong = text("something_wrong");
  r.progress = text("connecting", {{"server", swiss}});
  r.connected = text("connected", {{"server", swiss}});
  r.connectFailed = text("connect_failed");
  r.cancelled = text("connect_cancelled", {{"server", swiss}});
  r.vpnRunning = text("connect_vpn_running");
  r.inProgress = text("connect_in_progress");
  r.notLoggedIn = text("not_logged_in");
  r.daemonMissing = text("daemon_missing") + text("service_advice");
  r.daemonRefused = text("daemon_unreachable");
  r.daemonDenied = text("permission_denied");
  r.homeMissing = text("home_missing", {{"stamp", ""}});
  return r;
}

inline ClientRelease release53() { return clientRelease("Release5_3", "5.3", morvik::test::kClient5_3); }
inline ClientRelease release317() { return clientRelease("Release3_17", "3.17", morvik::test::kClient3_17); }

// Built once on the first call. A release added here runs through each scenario it has the answer
// for, without changes to the scenario table.
inline const std::vector<ClientRelease>& clientReleases() {
  static const std::vector<ClientRelease> releases{release53(), release317()};
  return releases;
}

}  // namespace e2e
