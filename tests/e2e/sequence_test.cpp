// The connection sequence end to end: each scenario sets up the client
// simulator (the services give their ordinary answers), runs the built tool
// once per colour setting, and checks the
// whole standard output byte for byte, the exit status, an empty standard
// error and the order of the client commands that ran.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/client_answers.h"
#include "support/service_answers.h"
#include "tool.h"

namespace e2e {
namespace {

using namespace answers;

// Used by the runs that pass every step without a disconnect. The test compares it with
// sandbox.calls(), so a missing, extra or reordered client command fails it.
const std::vector<std::string> kFullRun{"status", "set killswitch off", "connect Switzerland", "set killswitch on",
                                        "status"};

struct Scenario {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // simulator switches
  std::function<void(Expected&)> output;                   // after the system line
  int status;
  std::vector<std::string> calls;
  bool client = true;
  bool uname = true;
};

void PrintTo(const Scenario& scenario, std::ostream* os) { *os << scenario.name; }

// The baseline address, once the kill switch is off.
void baseline(Expected& o) { o.styled(Style::info, kBaseline); }

// The Swiss location and the closing line, after the final status.
void swissEnd(Expected& o) {
  o.styled(Style::comment, kSwissRecordLine).styledLine(Style::success, "SCHOKI").styledLine(Style::notice, "どうぞ");
}

// From the baseline address on: connect, kill switch on, final status, the
// Swiss location, closing line.
void restOfRun(Expected& o) {
  // Starts after the answer to the kill switch off, which the caller adds itself because it
  // differs: kKillSwitchOff in FromDisconnected, kKillSwitchAlreadyOff where the switch was off
  // from the start.
  baseline(o);
  o.plain(kConnectedSwiss).plain(kKillSwitchOn).plain(kStatusConnected);
  swissEnd(o);
}

// Where a fall-back runs, its answer follows this line: kill switch on after a failed connect,
// disconnect after a failed kill switch on.
void fail(Expected& o) { o.styledLine(Style::error, "nordvpn plz"); }

// Unless an entry sets the .out, .exit or .signal of a command, the simulator answers from its
// state. The key is the command with underscores, as set_killswitch_off for "set killswitch off".
const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> all{
      // Step 4: status, and disconnect when connected.
      {"FromDisconnected",
       {{"killswitch", "enabled"}},
       [](Expected& o) {
         // The first status leaves no trace in the output when the client is not connected; only
         // the calls show it.
         o.plain(kKillSwitchOff);
         restOfRun(o);
       },
       0,
       kFullRun},
      {"FromConnected",
       {{"state", "Connected"}, {"killswitch", "enabled"}},
       [](Expected& o) {
         o.plain(kStatusConnected).plainLine(kDisconnected).plain(kKillSwitchOff);
         restOfRun(o);
       },
       0,
       {"status", "disconnect", "set killswitch off", "connect Switzerland", "set killswitch on", "status"}},
      {"StatusWithBothWordsDisconnects",
       {{"state", "Connected"}, {"killswitch", "enabled"}, {"status.out", "Status: Disconnected\nWas: Connected\n"}},
       [](Expected& o) {
         // status.out replaces the answer of both status calls, so the same text is expected near
         // the start and as the final status. "Connected" on the second line is enough for a
         // disconnect, although the first line says Disconnected.
         o.plain("Status: Disconnected\nWas: Connected\n").plainLine(kDisconnected).plain(kKillSwitchOff);
         baseline(o);
         o.plain(kConnectedSwiss).plain(kKillSwitchOn).plain("Status: Disconnected\nWas: Connected\n");
         swissEnd(o);
       },
       0,
       {"status", "disconnect", "set killswitch off", "connect Switzerland", "set killswitch on", "status"}},
      {"StatusConnecting",
       {{"state", "Connecting"}},
       [](Expected& o) {
         // This state is neither Disconnected nor Connected, so the tool stops before it changes
         // anything: status is the one command that ran.
         o.styledLine(Style::error, kStatusConnecting);
         fail(o);
       },
       255,
       {"status"}},
      {"StatusPaused",
       {{"state", "Paused"}},
       [](Expected& o) {
         o.styledLine(Style::error, kStatusPaused);
         fail(o);
       },
       255,
       {"status"}},
      {"DaemonStopped",
       {{"daemon", "stopped"}},
       [](Expected& o) {
         o.styledLine(Style::error, kDaemonStopped);
         fail(o);
       },
       255,
       {"status"}},
      {"StatusExitTwoLosesItsOutput",
       {{"status.exit", "2"}},
       [](Expected& o) {
         // With exit status 2 the runner's error text takes the place of the client's answer. Exit
         // status 1 is treated otherwise: in DisconnectFails the answer itself is shown.
         o.styledLine(Style::error, o.runnerError("exit status 2"));
         fail(o);
       },
       255,
       {"status"}},
      {"DisconnectFails",
       {{"state", "Connected"}, {"disconnect.out", kDaemonStopped}, {"disconnect.exit", "1"}},
       [](Expected& o) {
         o.plain(kStatusConnected).plainLine(kDaemonStopped);
         fail(o);
       },
       255,
       {"status", "disconnect"}},
      {"DisconnectKilled",
       {{"state", "Connected"}, {"disconnect.signal", "KILL"}},
       [](Expected& o) {
         o.plain(kStatusConnected).plainLine(o.runnerError("signal: killed"));
         fail(o);
       },
       255,
       {"status", "disconnect"}},
      {"MissingClient",
       {},
       [](Expected& o) {
         // No simulator is installed, so the list of calls is empty and the runner's text for a
         // failed lookup takes the place of the status answer.
         o.styledLine(Style::error, o.runnerError("exec: \"nordvpn\": executable file not found in $PATH"));
         fail(o);
       },
       255,
       {},
       false},

      // Step 5: kill switch off.
      {"KillSwitchAlreadyOffAnswersWithExitOne",
       {},
       [](Expected& o) {
         // As no killswitch entry is set, the switch is already off. The answer comes with exit
         // status 1, which this step lets pass: the run goes on to the end.
         o.plain(kKillSwitchAlreadyOff);
         restOfRun(o);
       },
       0,
       kFullRun},
      {"OlderClientWording",
       {{"killswitch", "enabled"}, {"wording", "old"}},
       [](Expected& o) {
         // Both kill switch answers use the old wording and both steps must accept it; the connect
         // and status answers are the same as elsewhere.
         o.plain(kKillSwitchOffOld);
         baseline(o);
         o.plain(kConnectedSwiss).plain(kKillSwitchOnOld).plain(kStatusConnected);
         swissEnd(o);
       },
       0,
       kFullRun},
      {"SpinnerFramesPassThrough",
       {{"killswitch", "enabled"}, {"spinner", ""}},
       [](Expected& o) {
         // The frames precede each printed answer and must come through unchanged. The tool's
         // checks on the answers have to hold with the frames in the text.
         const std::string s = kSpinner;
         o.plain(s + kKillSwitchOff);
         baseline(o);
         o.plain(s + kConnectedSwiss).plain(s + kKillSwitchOn).plain(s + kStatusConnected);
         swissEnd(o);
       },
       0,
       kFullRun},
      {"FirewallOff",
       {{"killswitch", "enabled"}, {"firewall", "disabled"}},
       [](Expected& o) {
         o.plain(kFirewallOff);
         fail(o);
       },
       255,
       {"status", "set killswitch off"}},
      {"KillSwitchOffWithoutSuccessOrAlready",
       {{"set_killswitch_off.out", "Kill Switch is set to 'disabled'.\n"}},
       [](Expected& o) {
         // The text names the wanted setting but holds neither of the words the step accepts, so
         // the run stops here.
         o.plain("Kill Switch is set to 'disabled'.\n");
         fail(o);
       },
       255,
       {"status", "set killswitch off"}},
      {"KillSwitchOffExitTwo",
       {{"killswitch", "enabled"}, {"set_killswitch_off.exit", "2"}},
       [](Expected& o) {
         o.plain(o.runnerError("exit status 2"));
         fail(o);
       },
       255,
       {"status", "set killswitch off"}},

      // Step 7: connect; on failure the kill switch goes back on.
      {"ConnectReachesGermany",
       {{"killswitch", "enabled"}, {"reach", "Germany"}},
       [](Expected& o) {
         o.plain(kKillSwitchOff);
         baseline(o);
         // The client connects, but to Germany, and the step counts as failed all the same. The
         // fall-back is the kill switch alone: no disconnect is sent.
         o.plain(kConnectedGerman);
         fail(o);
         o.plainLine(kKillSwitchOn);
       },
       255,
       {"status", "set killswitch off", "connect Switzerland", "set killswitch on"}},
      {"ConnectNotLoggedIn",
       {{"killswitch", "enabled"}, {"connect_fails", "not-logged-in"}},
       [](Expected& o) {
         o.plain(kKillSwitchOff);
         baseline(o);
         o.plain(kNotLoggedIn);
         fail(o);
         o.plainLine(kKillSwitchOn);
       },
       255,
       {"status", "set killswitch off", "connect Switzerland", "set killswitch on"}},
      {"ConnectNoServer",
       {{"killswitch", "enabled"}, {"connect_fails", "no-server"}},
       [](Expected& o) {
         o.plain(kKillSwitchOff);
         baseline(o);
         o.plain(kNoServer);
         fail(o);
         o.plainLine(kKillSwitchOn);
       },
       255,
       {"status", "set killswitch off", "connect Switzerland", "set killswitch on"}},
      {"ConnectUnreachable",
       {{"killswitch", "enabled"}, {"connect_fails", "unreachable"}},
       [](Expected& o) {
         o.plain(kKillSwitchOff);
         baseline(o);
         o.plain(kUnreachable);
         fail(o);
         o.plainLine(kKillSwitchOn);
       },
       255,
       {"status", "set killswitch off", "connect Switzerland", "set killswitch on"}},
      {"ConnectKilled",
       {{"killswitch", "enabled"}, {"connect_Switzerland.signal", "KILL"}},
       [](Expected& o) {
         o.plain(kKillSwitchOff);
         baseline(o);
         o.plain(o.runnerError("signal: killed"));
         fail(o);
         o.plainLine(kKillSwitchOn);
       },
       255,
       {"status", "set killswitch off", "connect Switzerland", "set killswitch on"}},
      {"ConnectFailsAndKillSwitchOnFailsToo",
       {{"killswitch", "enabled"}, {"reach", "Germany"}, {"set_killswitch_on.exit", "3"}},
       [](Expected& o) {
         o.plain(kKillSwitchOff);
         baseline(o);
         o.plain(kConnectedGerman);
         fail(o);
         // The fall-back fails as well, and its runner text is printed where its answer would be.
         // The status stays 255 and nothing more is tried.
         o.plainLine(o.runnerError("exit status 3"));
       },
       255,
       {"status", "set killswitch off", "connect Switzerland", "set killswitch on"}},

      // Step 8: kill switch on; on failure the connection is dropped.
      {"KillSwitchOnAlreadyEnabled",
       {{"killswitch", "enabled"}, {"set_killswitch_on.out", kKillSwitchAlreadyOn}, {"set_killswitch_on.exit", "1"}},
       [](Expected& o) {
         o.plain(kKillSwitchOff);
         baseline(o);
         // Exit status 1 keeps the text given in set_killswitch_on.out, so the tool sees an
         // "already" answer. It counts as a failure here, unlike the already-off answer at step 5.
         o.plain(kConnectedSwiss).plain(kKillSwitchAlreadyOn);
         fail(o);
         o.plainLine(kDisconnected);
       },
       255,
       {"status", "set killswitch off", "connect Switzerland", "set killswitch on", "disconnect"}},
      {"KillSwitchOnFirewallOff",
       {{"killswitch", "enabled"}, {"set_killswitch_on.out", kFirewallOff}, {"set_killswitch_on.exit", "1"}},
       [](Expected& o) {
         o.plain(kKillSwitchOff);
         baseline(o);
         // The text is given by set_killswitch_on.out rather than by the firewall switch, which
         // would stop the run at step 5, as in FirewallOff.
         o.plain(kConnectedSwiss).plain(kFirewallOff);
         fail(o);
         o.plainLine(kDisconnected);
       },
       255,
       {"status", "set killswitch off", "connect Switzerland", "set killswitch on", "disconnect"}},
      {"KillSwitchOnTerminatedAndDisconnectFails",
       {{"killswitch", "enabled"}, {"set_killswitch_on.signal", "TERM"}, {"disconnect.exit", "4"}},
       [](Expected& o) {
         o.plain(kKillSwitchOff);
         baseline(o);
         // TERM here ends the client, not the tool, so the tool carries on with its own fall-back
         // and ends with 255.
         o.plain(kConnectedSwiss).plain(o.runnerError("signal: terminated"));
         fail(o);
         o.plainLine(o.runnerError("exit status 4"));
       },
       255,
       {"status", "set killswitch off", "connect Switzerland", "set killswitch on", "disconnect"}},
  };
  return all;
}

class SequenceTest : public ::testing::TestWithParam<std::tuple<Scenario, ColourMode>> {};

TEST_P(SequenceTest, OutputStatusAndCalls) {
  const auto& [scenario, mode] = GetParam();
  Sandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  if (scenario.client) sandbox.installClient();
  sandbox.installFakeUname();
  for (const auto& [name, content] : scenario.files) sandbox.set(name, content);
  LoopbackService service(sandbox, ordinaryRoutes());
  ASSERT_EQ(service.error(), "");

  Expected expected = startOfRun(mode.colour);
  scenario.output(expected);

  const RunResult run = runTool(sandbox, service, mode.env);
  // Stops the test if the tool could not be started; the checks after it do not stop it, so one
  // run reports each difference.
  ASSERT_EQ(run.spawnError, "");
  EXPECT_FALSE(run.hung);
  EXPECT_EQ(run.out, expected.text());
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.status, scenario.status);
  EXPECT_EQ(sandbox.calls(), scenario.calls);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, SequenceTest,
                         ::testing::Combine(::testing::ValuesIn(scenarios()), ::testing::ValuesIn(colourModes())),
                         [](const auto& info) {
                           // Joins the scenario's and the mode's name, so scenario names must be
                           // unique and hold just letters, digits and underscores.
                           return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

// Without uname the system line carries the runner's error text, in the
// notice style, and the run goes on.
TEST(SystemLine, MissingUnameIsPrintedAndTheRunGoesOn) {
  // The colour settings are looped over inside one test, so the trace is what tells in a failure
  // message which of them was running.
  for (const ColourMode& mode : colourModes()) {
    SCOPED_TRACE(mode.name);
    Sandbox sandbox;
    ASSERT_TRUE(sandbox.ok());
    // No installFakeUname() follows, unlike in SequenceTest: that is what leaves uname out of the
    // sandbox.
    sandbox.installClient();
    sandbox.set("killswitch", "enabled");
    LoopbackService service(sandbox, ordinaryRoutes());
    ASSERT_EQ(service.error(), "");

    // startOfRun() needs the error text before expected exists, and runnerError() is a member of
    // Expected, so a second object with the same colour setting supplies it.
    Expected probe(mode.colour);
    Expected expected =
        startOfRun(mode.colour, probe.runnerError("exec: \"uname\": executable file not found in $PATH"));
    expected.plain(kKillSwitchOff);
    restOfRun(expected);

    const RunResult run = runTool(sandbox, service, mode.env);
    EXPECT_EQ(run.out, expected.text());
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
  }
}

}  // namespace
}  // namespace e2e
