// The connection sequence end to end against the real answers of each client
// release (release_answers.h): each scenario puts the simulator into one
// state of that release, runs the built tool once per colour setting, and
// checks the whole standard output byte for byte, the exit status, an empty
// standard error and the client commands that ran. A scenario whose answer a
// release does not have is left out for that release.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "release_answers.h"
#include "support/service_answers.h"
#include "tool.h"

namespace e2e {
namespace {

using answers::kBaseline;
using answers::kSwissRecordLine;
using answers::ordinaryRoutes;

// Compared in order with sandbox.calls(). It holds no disconnect, so it fits runs whose first
// status does not lead to one; AlreadyConnected spells out its own list with "disconnect" second.
const std::vector<std::string> kFullRun{"status", "set killswitch off", "connect Switzerland", "set killswitch on",
                                        "status"};
// The trailing kill switch on is the fall-back after the failed connect; no final status follows
// it.
const std::vector<std::string> kConnectFails{"status", "set killswitch off", "connect Switzerland",
                                             "set killswitch on"};
const std::vector<std::string> kKillSwitchOnFails{"status", "set killswitch off", "connect Switzerland",
                                                  "set killswitch on", "disconnect"};
// NoHome hands this to the simulator as its clock and puts the same text before homeMissing, which
// clientRelease() builds with an empty stamp. A fixed time keeps the byte-for-byte comparison
// possible.
constexpr char kClock[] = "2026/12/25 10:00:00";

// The entries below fill this aggregate by position, so an entry that sets a late field must spell
// out those before it: NoHome gives nullptr for needs to reach home.
struct Scenario {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;       // simulator switches
  std::function<void(Expected&, const ClientRelease&)> output;  // after the system line
  int status;
  std::vector<std::string> calls;
  // A pointer to member rather than a text, because the releases share the scenarios: cases()
  // reads the field from each release in turn, and an empty string there leaves the scenario out.
  const std::string ClientRelease::*needs = nullptr;  // the release must have this answer
  bool home = true;
  std::vector<std::string> env = {};
};

struct Case {
  Scenario scenario;
  ClientRelease release;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.scenario.name << " " << c.release.name; }

void fail(Expected& o) { o.styledLine(Style::error, "nordvpn plz"); }

// From the baseline address on, when everything goes well: connect, kill
// switch on, final status, the Swiss location, closing line.
void restOfRun(Expected& o, const ClientRelease& r) {
  o.styled(Style::info, kBaseline);
  // The stream of two messages holds five spinner texts: two around the notice, one before each
  // message and one for the final read. A unary answer holds two.
  o.plain(r.stream({r.progress, r.connected})).plain(r.unary(r.killSwitchOn)).plain(r.unary(r.statusConnected));
  o.styled(Style::comment, kSwissRecordLine).styledLine(Style::success, "SCHOKI").styledLine(Style::notice, "どうぞ");
}

// Step 7 failed with the connect answer C: the kill switch goes back on.
void connectFailed(Expected& o, const ClientRelease& r, const std::string& answer) {
  o.plain(r.unary(r.killSwitchOff)).styled(Style::info, kBaseline).plain(answer);
  fail(o);
  o.plainLine(r.unary(r.killSwitchOn));
}

// Step 4 failed on the status answer S.
void statusFailed(Expected& o, const std::string& answer) {
  o.styledLine(Style::error, answer);
  fail(o);
}

// Built on the first call and shared afterwards. The first entry must stay a run that passes every
// step, as cases() copies front() for NoHomeButConfigHome.
const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> all{
      {"FreshConnect",
       {{"killswitch", "enabled"}},
       [](Expected& o, const ClientRelease& r) {
         // The first status answer is not expected in the output here; only the list of calls
         // shows that the command ran.
         o.plain(r.unary(r.killSwitchOff));
         restOfRun(o, r);
       },
       0,
       kFullRun},
      {"AlreadyConnected",
       {{"state", "Connected"}, {"killswitch", "enabled"}},
       [](Expected& o, const ClientRelease& r) {
         o.plain(r.unary(r.statusConnected)).plainLine(r.unary(r.disconnected)).plain(r.unary(r.killSwitchOff));
         restOfRun(o, r);
       },
       0,
       {"status", "disconnect", "set killswitch off", "connect Switzerland", "set killswitch on", "status"}},
      {"ConnectionGoneBeforeDisconnect",
       {{"state", "Connected"}, {"status.after", "state Disconnected"}},
       [](Expected& o, const ClientRelease& r) {
         // status.after changes the simulator's state once status has answered, so the status
         // still says Connected while the disconnect finds no connection. The run ends there,
         // before any kill switch command.
         o.plain(r.unary(r.statusConnected)).plainLine(r.unary(r.notConnected));
         fail(o);
       },
       255,
       {"status", "disconnect"}},
      {"Connecting",
       {{"state", "Connecting"}},
       [](Expected& o, const ClientRelease& r) { statusFailed(o, r.unary(r.statusConnecting)); },
       255,
       {"status"}},
      {"Paused",
       {{"state", "Paused"}},
       [](Expected& o, const ClientRelease& r) { statusFailed(o, r.unary(r.statusPaused)); },
       255,
       {"status"},
       &ClientRelease::statusPaused},
      {"Reconnecting",
       {{"state", "Reconnecting"}},
       [](Expected& o, const ClientRelease& r) { statusFailed(o, r.unary(r.statusReconnecting)); },
       255,
       {"status"},
       &ClientRelease::statusReconnecting},
      {"DaemonMissing",
       {{"daemon", "missing"}},
       [](Expected& o, const ClientRelease& r) { statusFailed(o, r.down(r.daemonMissing)); },
       255,
       {"status"}},
      {"DaemonRefused",
       {{"daemon", "refused"}},
       [](Expected& o, const ClientRelease& r) { statusFailed(o, r.down(r.daemonRefused)); },
       255,
       {"status"}},
      {"DaemonPermissionDenied",
       {{"daemon", "denied"}},
       [](Expected& o, const ClientRelease& r) { statusFailed(o, r.down(r.daemonDenied)); },
       255,
       {"status"},
       &ClientRelease::daemonDenied},
      {"NoHome",
       {{"clock", kClock}},
       [](Expected& o, const ClientRelease& r) { statusFailed(o, kClock + r.homeMissing); },
       255,
       {"status"},
       nullptr,
       false},

      // Step 5: kill switch off.
      {"KillSwitchAlreadyOff",
       {},
       [](Expected& o, const ClientRelease& r) {
         // With no killswitch entry the simulator answers that it is already off, and step 5
         // accepts that. Step 8 is stricter: KillSwitchAlreadyOnAfterConnect expects a failure for
         // the matching answer.
         o.plain(r.unary(r.alreadyOff));
         restOfRun(o, r);
       },
       0,
       kFullRun},
      {"FirewallOff",
       {{"killswitch", "enabled"}, {"firewall", "disabled"}},
       [](Expected& o, const ClientRelease& r) {
         o.plain(r.unary(r.firewallOff));
         fail(o);
       },
       255,
       {"status", "set killswitch off"}},
      {"KillSwitchOffFails",
       {{"killswitch", "enabled"}, {"killswitch_fails", "disabled"}},
       [](Expected& o, const ClientRelease& r) {
         // killswitch_fails names the setting that cannot be reached: "disabled" breaks this step,
         // while "enabled" in KillSwitchOnFails lets it pass and breaks step 8.
         o.plain(r.unary(r.somethingWrong));
         fail(o);
       },
       255,
       {"status", "set killswitch off"}},

      // Step 7: connect.
      {"NotLoggedIn",
       {{"killswitch", "enabled"}, {"connect_fails", "not-logged-in"}},
       [](Expected& o, const ClientRelease& r) { connectFailed(o, r, r.stream({r.notLoggedIn})); },
       255,
       kConnectFails},
      {"ConnectFails",
       {{"killswitch", "enabled"}, {"connect_fails", "unreachable"}},
       [](Expected& o, const ClientRelease& r) {
         // The failure follows the progress line in the same stream, so the answer already holds
         // the word Switzerland and the step must still fail.
         connectFailed(o, r, r.stream({r.progress, r.connectFailed}));
       },
       255,
       kConnectFails},
      {"ConnectCancelled",
       {{"killswitch", "enabled"}, {"connect_fails", "cancelled"}},
       [](Expected& o, const ClientRelease& r) {
         connectFailed(o, r, r.stream({r.progress, r.cancelled}));
       },
       255,
       kConnectFails,
       &ClientRelease::cancelled},
      {"ConnectInProgress",
       {{"killswitch", "enabled"}, {"connect_fails", "in-progress"}},
       [](Expected& o, const ClientRelease& r) { connectFailed(o, r, r.stream({r.inProgress})); },
       255,
       kConnectFails},
      // The old client's "You are disconnected from NordVPN." holds
      // "connected", and its progress line "Switzerland": step 7 passes, the
      // final status says Disconnected, and the verdicts decide.
      {"VpnAlreadyStartedByTheDaemon",
       {{"killswitch", "enabled"}, {"connect_fails", "vpn-running"}},
       [](Expected& o, const ClientRelease& r) {
         o.plain(r.unary(r.killSwitchOff)).styled(Style::info, kBaseline);
         o.plain(r.stream({r.progress, r.vpnRunning}))
             .plain(r.unary(r.killSwitchOn))
             .plain(r.unary(r.statusDisconnected));
         // The loopback service gives its ordinary answers whatever the simulator's state, so the
         // Swiss record and the closing lines are expected even here.
         o.styled(Style::comment, kSwissRecordLine)
             .styledLine(Style::success, "SCHOKI")
             .styledLine(Style::notice, "どうぞ");
       },
       0,
       kFullRun,
       &ClientRelease::vpnRunning},

      // Step 8: kill switch on; on failure the connection is dropped.
      {"KillSwitchAlreadyOnAfterConnect",
       {{"killswitch", "enabled"}, {"connect_Switzerland.after", "killswitch enabled"}},
       [](Expected& o, const ClientRelease& r) {
         // The kill switch starts enabled so that step 5 really turns it off;
         // connect_Switzerland.after then sets it to enabled again, and the later set killswitch
         // on meets a switch that is already on.
         o.plain(r.unary(r.killSwitchOff)).styled(Style::info, kBaseline);
         o.plain(r.stream({r.progress, r.connected})).plain(r.unary(r.alreadyOn));
         fail(o);
         o.plainLine(r.unary(r.disconnected));
       },
       255,
       kKillSwitchOnFails},
      {"FirewallOffAfterConnect",
       {{"killswitch", "enabled"}, {"connect_Switzerland.after", "firewall disabled"}},
       [](Expected& o, const ClientRelease& r) {
         // The firewall goes off only after the connect. Set from the start, it would already stop
         // the run at step 5, as in FirewallOff.
         o.plain(r.unary(r.killSwitchOff)).styled(Style::info, kBaseline);
         o.plain(r.stream({r.progress, r.connected})).plain(r.unary(r.firewallOff));
         fail(o);
         o.plainLine(r.unary(r.disconnected));
       },
       255,
       kKillSwitchOnFails},
      {"KillSwitchOnFails",
       {{"killswitch", "enabled"}, {"killswitch_fails", "enabled"}},
       [](Expected& o, const ClientRelease& r) {
         o.plain(r.unary(r.killSwitchOff)).styled(Style::info, kBaseline);
         o.plain(r.stream({r.progress, r.connected})).plain(r.unary(r.somethingWrong));
         fail(o);
         o.plainLine(r.unary(r.disconnected));
       },
       255,
       kKillSwitchOnFails},
  };
  return all;
}

// By the version ranges noted in ClientRelease, the 21 scenarios give 19 cases for 5.3, which
// lacks statusReconnecting and vpnRunning, and 18 for 3.17, which lacks statusPaused, cancelled
// and daemonDenied. The extra case below makes 38.
std::vector<Case> cases() {
  std::vector<Case> all;
  for (const ClientRelease& release : clientReleases()) {
    for (const Scenario& scenario : scenarios()) {
      // The null test has to come first: reading through a null pointer to member is undefined.
      if (scenario.needs == nullptr || !(release.*scenario.needs).empty()) all.push_back({scenario, release});
    }
  }
  // 3.17 also takes its configuration directory for a home: without HOME but
  // with XDG_CONFIG_HOME set it runs.
  Scenario xdg = scenarios().front();
  // The name goes into the test name, and GoogleTest refuses two parameters with the same one;
  // left as FreshConnect it would clash with the 3.17 case above.
  xdg.name = "NoHomeButConfigHome";
  xdg.home = false;
  xdg.env = {"XDG_CONFIG_HOME=/nonexistent/config"};
  all.push_back({xdg, release317()});
  return all;
}

class ReleaseSequenceTest : public ::testing::TestWithParam<std::tuple<Case, ColourMode>> {};

TEST_P(ReleaseSequenceTest, OutputStatusAndCalls) {
  const auto& [c, mode] = GetParam();
  const Scenario& scenario = c.scenario;
  Sandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  sandbox.installClient();
  sandbox.installFakeUname();
  if (!scenario.home) sandbox.leaveOutHome();
  for (const auto& [name, content] : scenario.files) sandbox.set(name, content);
  LoopbackService service(sandbox, ordinaryRoutes());
  ASSERT_EQ(service.error(), "");

  // startOfRun() supplies the system line; the scenario appends the rest to the same object, so
  // the order of its calls is the order of the expected bytes.
  Expected expected = startOfRun(mode.colour);
  scenario.output(expected, c.release);

  std::vector<std::string> env = mode.env;
  env.push_back("NORDVPN_SIM_PROFILE=" + c.release.profile);
  env.insert(env.end(), scenario.env.begin(), scenario.env.end());
  const RunResult run = runTool(sandbox, service, env);
  // Fatal, unlike the checks below: without a started tool the other fields would tell nothing,
  // whereas a wrong output, status and call list are worth seeing together.
  ASSERT_EQ(run.spawnError, "");
  EXPECT_FALSE(run.hung);
  EXPECT_EQ(run.out, expected.text());
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.status, scenario.status);
  EXPECT_EQ(sandbox.calls(), scenario.calls);
}

INSTANTIATE_TEST_SUITE_P(Releases, ReleaseSequenceTest,
                         ::testing::Combine(::testing::ValuesIn(cases()), ::testing::ValuesIn(colourModes())),
                         [](const auto& info) {
                           // Joins, for example, FreshConnect, Release5_3 and the mode's name.
                           // GoogleTest allows only letters, digits and underscores here, hence no
                           // dot in Release5_3.
                           const Case& c = std::get<0>(info.param);
                           return std::string(c.scenario.name) + c.release.name + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace e2e
