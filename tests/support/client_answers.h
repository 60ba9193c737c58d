// The client simulator's answers, byte for byte, as the tool receives them:
// its own short form of release 5.3 (no profile named), with the texts of
// testbed/client/texts.tsv.
#pragma once

#include <string>

#include "support/client_texts.h"

namespace e2e::answers {

using morvik::test::clientText;
using morvik::test::kClient5_3;

inline const std::string kSwissServer = "Switzerland #123 (ch123.nordvpn.com)";
inline const std::string kGermanServer = "Germany #123 (de123.nordvpn.com)";

inline const std::string kStatusDisconnected = clientText("status_Disconnected", kClient5_3);
inline const std::string kStatusConnected =
    clientText("status_Connected", kClient5_3) +
    clientText("status_server", kClient5_3, {{"country", "Switzerland"}, {"number", "123"}}) +
    clientText("status_details", kClient5_3,
               {{"host", "ch123.nordvpn.com"}, {"ip", "185.0.2.1"}, {"country", "Switzerland"}, {"city", "Zurich"}});
inline const std::string kStatusConnecting = clientText("status_Connecting", kClient5_3);
inline const std::string kStatusPaused = clientText("status_Paused", kClient5_3);

inline const std::string kDisconnected = clientText("disconnected", kClient5_3);
inline const std::string kNotConnected = clientText("not_connected", kClient5_3);

inline const std::string kKillSwitchOff = clientText("killswitch_set", kClient5_3, {{"setting", "disabled"}});
inline const std::string kKillSwitchOn = clientText("killswitch_set", kClient5_3, {{"setting", "enabled"}});
inline const std::string kKillSwitchOffOld =
    clientText("killswitch_set", morvik::test::kClientBefore4_3, {{"setting", "disabled"}});
inline const std::string kKillSwitchOnOld =
    clientText("killswitch_set", morvik::test::kClientBefore4_3, {{"setting", "enabled"}});
inline const std::string kKillSwitchAlreadyOff =
    clientText("killswitch_already", kClient5_3, {{"setting", "disabled"}});
inline const std::string kKillSwitchAlreadyOn = clientText("killswitch_already", kClient5_3, {{"setting", "enabled"}});
inline const std::string kFirewallOff = clientText("firewall_disabled", kClient5_3);

inline const std::string kConnectedSwiss = clientText("connecting", kClient5_3, {{"server", kSwissServer}}) +
                                           clientText("connected", kClient5_3, {{"server", kSwissServer}});
inline const std::string kConnectedGerman = clientText("connecting", kClient5_3, {{"server", kGermanServer}}) +
                                            clientText("connected", kClient5_3, {{"server", kGermanServer}});
inline const std::string kNotLoggedIn = clientText("not_logged_in", kClient5_3);
inline const std::string kNoServer = clientText("no_server", kClient5_3);
inline const std::string kUnreachable =
    clientText("connecting", kClient5_3, {{"server", kSwissServer}}) + clientText("connect_failed", kClient5_3);

inline const std::string kDaemonStopped = clientText("daemon_unreachable", kClient5_3);

// Four spinner frames and their clearing sequence, standing in front of each
// answer (the simulator's "spinner" switch).
inline const std::string kSpinner = clientText("test_spinner", kClient5_3);

}  // namespace e2e::answers
