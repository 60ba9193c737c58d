// The tool stopped from outside (SIGTERM, SIGINT, SIGHUP) in the middle of a
// step: the step fails, its own failure path runs (a stopped connect still
// turns the kill switch on, a stopped kill switch on still disconnects), and
// the run ends 255 with the line that names the signal. Each case holds one
// client command (the simulator waits while KEY.hold exists) or leaves one
// service request unanswered, sends the signal once the tool waits on it,
// and checks the whole output, the status, the client's calls and the kill
// switch the run leaves behind.
//
// The test process is a subreaper, so a simulator that is still held when
// the tool has gone becomes its child: it is let go and waited for before
// the sandbox is removed.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "support/client_answers.h"
#include "support/service_answers.h"
#include "support/temp_dir.h"
#include "tool.h"

namespace e2e {
namespace {

using namespace answers;
using namespace std::chrono_literals;

// The process IDs of the simulators that waited on a hold file, in order.
std::vector<pid_t> heldClients(const Sandbox& sandbox) {
  std::vector<pid_t> pids;
  std::ifstream file(sandbox.state() + "/held");
  for (std::string line; std::getline(file, line);) pids.push_back(static_cast<pid_t>(std::atol(line.c_str())));
  return pids;
}

// Waits (at most 10 s) until n simulators wait on a hold file.
bool waitForHeld(const Sandbox& sandbox, std::size_t n) {
  for (int i = 0; i < 1000; ++i) {
    if (heldClients(sandbox).size() >= n) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Whether pid has ended: reaped here (it became our child), or gone.
bool ended(pid_t pid) {
  int status = 0;
  const pid_t r = ::waitpid(pid, &status, WNOHANG);
  if (r == pid) return true;
  return r < 0 && errno == ECHILD && ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Lets every held simulator go and waits (at most 10 s) for each to end; one
// that does not is killed and reported.
void releaseHeld(const Sandbox& sandbox, const std::vector<std::string>& holds) {
  for (const std::string& hold : holds) sandbox.remove(hold);
  for (pid_t pid : heldClients(sandbox)) {
    bool gone = false;
    for (int i = 0; i < 1000 && !(gone = ended(pid)); ++i) std::this_thread::sleep_for(10ms);
    if (!gone) {
      ::kill(pid, SIGKILL);
      ended(pid);
      ADD_FAILURE() << "held client " << pid << " did not end";
    }
  }
}

// One signal, sent once `when` holds, to the tool or (group) to its whole
// process group as from a terminal; then the hold file `release`, if any,
// is removed.
struct Shot {
  std::function<bool(const Sandbox&, const LoopbackService&)> when;
  int signal;
  std::string release = {};
  bool group = false;
};

// The simulator holds n commands: the nth has started and waits.
std::function<bool(const Sandbox&, const LoopbackService&)> holding(std::size_t n) {
  return [n](const Sandbox& sandbox, const LoopbackService&) { return heldClients(sandbox).size() >= n; };
}

// The service has read a request for path, which it never answers.
std::function<bool(const Sandbox&, const LoopbackService&)> requested(std::string path) {
  return [path = std::move(path)](const Sandbox&, const LoopbackService& service) {
    for (const std::string& p : service.requests()) {
      if (p == path) return true;
    }
    return false;
  };
}

struct StopCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // simulator switches and hold files
  std::vector<Route> routes;
  std::vector<Shot> shots;
  std::function<void(Expected&)> output;  // after the system line
  std::vector<std::string> calls;
  std::string killSwitch;  // the simulator's kill switch when the run has ended
  std::size_t held = 0;    // simulators held when the run has ended
  std::vector<std::string> env = {};
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

void plz(Expected& o) { o.styledLine(Style::error, "nordvpn plz"); }
void stoppedBy(Expected& o, const char* name) { o.styledLine(Style::error, std::string("stopped by ") + name); }

const std::vector<std::string> kToBaseline{"status", "set killswitch off"};
const std::vector<std::string> kToConnect{"status", "set killswitch off", "connect Switzerland"};
const std::vector<std::string> kToKillSwitchOn{"status", "set killswitch off", "connect Switzerland",
                                               "set killswitch on"};

std::vector<std::string> plus(std::vector<std::string> calls, const std::string& more) {
  calls.push_back(more);
  return calls;
}

const std::vector<StopCase>& cases() {
  static const std::vector<StopCase> all{
      // The connect's fall-back: the kill switch goes back on.
      {"DuringConnect",
       {{"connect_Switzerland.hold", ""}},
       ordinaryRoutes(),
       {{holding(1), SIGTERM}},
       [](Expected& o) {
         o.plain(kKillSwitchOff).styled(Style::info, kBaseline);
         plz(o);
         o.plainLine(kKillSwitchOn);
         stoppedBy(o, "SIGTERM");
       },
       plus(kToConnect, "set killswitch on"),
       "enabled",
       1},
      {"DuringConnectByHangup",
       {{"connect_Switzerland.hold", ""}},
       ordinaryRoutes(),
       {{holding(1), SIGHUP}},
       [](Expected& o) {
         o.plain(kKillSwitchOff).styled(Style::info, kBaseline);
         plz(o);
         o.plainLine(kKillSwitchOn);
         stoppedBy(o, "SIGHUP");
       },
       plus(kToConnect, "set killswitch on"),
       "enabled",
       1},
      // Ctrl-C: the held client gets the signal too and dies by it; the
      // runner's text for that is not taken for its answer.
      {"DuringConnectByCtrlC",
       {{"connect_Switzerland.hold", ""}},
       ordinaryRoutes(),
       {{holding(1), SIGINT, "", true}},
       [](Expected& o) {
         o.plain(kKillSwitchOff).styled(Style::info, kBaseline);
         plz(o);
         o.plainLine(kKillSwitchOn);
         stoppedBy(o, "SIGINT");
       },
       plus(kToConnect, "set killswitch on"),
       "enabled",
       1},
      // The kill switch on's fall-back: the connection is dropped.
      {"DuringKillSwitchOn",
       {{"set_killswitch_on.hold", ""}},
       ordinaryRoutes(),
       {{holding(1), SIGINT}},
       [](Expected& o) {
         o.plain(kKillSwitchOff).styled(Style::info, kBaseline).plain(kConnectedSwiss);
         plz(o);
         o.plainLine(kDisconnected);
         stoppedBy(o, "SIGINT");
       },
       plus(kToKillSwitchOn, "disconnect"),
       "disabled",
       1},
      // No fall-back: the kill switch stays off.
      {"DuringBaseline",
       {},
       {{"/", "", false, true}, locationRoute(kSwissJson)},
       {{requested("/"), SIGHUP}},
       [](Expected& o) {
         o.plain(kKillSwitchOff).styledLine(Style::error, "Zarn plz");
         stoppedBy(o, "SIGHUP");
       },
       kToBaseline,
       "disabled"},
      // Steps without a fall-back: their failure message, if any, and nothing more.
      {"DuringFirstStatus",
       {{"status.hold", ""}},
       ordinaryRoutes(),
       {{holding(1), SIGTERM}},
       [](Expected& o) {
         plz(o);
         stoppedBy(o, "SIGTERM");
       },
       {"status"},
       "enabled",
       1},
      {"DuringKillSwitchOff",
       {{"set_killswitch_off.hold", ""}},
       ordinaryRoutes(),
       {{holding(1), SIGTERM}},
       [](Expected& o) {
         plz(o);
         stoppedBy(o, "SIGTERM");
       },
       kToBaseline,
       "enabled",
       1},
      // The final status is not tested: only the line that names the signal.
      {"DuringFinalStatus",
       {{"set_killswitch_on.after", "status.hold x\n"}},
       ordinaryRoutes(),
       {{holding(1), SIGTERM}},
       [](Expected& o) {
         o.plain(kKillSwitchOff).styled(Style::info, kBaseline).plain(kConnectedSwiss).plain(kKillSwitchOn);
         stoppedBy(o, "SIGTERM");
       },
       plus(kToKillSwitchOn, "status"),
       "enabled",
       1},
      {"DuringLocation",
       {},
       {addressRoute(kBaseline), {"/json/", "", false, true}},
       {{requested("/json/"), SIGINT}},
       [](Expected& o) {
         o.plain(kKillSwitchOff).styled(Style::info, kBaseline).plain(kConnectedSwiss).plain(kKillSwitchOn);
         o.plain(kStatusConnected).styledLine(Style::error, "IPLeak plz");
         stoppedBy(o, "SIGINT");
       },
       plus(kToKillSwitchOn, "status"),
       "enabled"},
      // A fall-back that does not answer within its bound (shortened here):
      // the run ends without its answer, and the kill switch stays off.
      {"FallBackHangsPastItsBound",
       {{"connect_Switzerland.hold", ""}, {"set_killswitch_on.hold", ""}},
       ordinaryRoutes(),
       {{holding(1), SIGTERM}},
       [](Expected& o) {
         o.plain(kKillSwitchOff).styled(Style::info, kBaseline);
         plz(o);
         stoppedBy(o, "SIGTERM");
       },
       plus(kToConnect, "set killswitch on"),
       "disabled",
       2,
       {"MORVIK_TEST_FALLBACK_BOUND_MS=200"}},
      // A stop during the fall-back of a connect that failed by itself: the
      // fall-back is still awaited (within its bound, longer than the hang
      // guard here), and answers once let go.
      {"DuringTheFallBackOfAFailedConnect",
       {{"connect_fails", "no-server"}, {"set_killswitch_on.hold", ""}},
       ordinaryRoutes(),
       {{holding(1), SIGTERM, "set_killswitch_on.hold"}},
       [](Expected& o) {
         o.plain(kKillSwitchOff).styled(Style::info, kBaseline).plain(kNoServer);
         plz(o);
         o.plainLine(kKillSwitchOn);
         stoppedBy(o, "SIGTERM");
       },
       plus(kToConnect, "set killswitch on"),
       "enabled",
       1,
       {"MORVIK_TEST_FALLBACK_BOUND_MS=600000"}},
      // ... and past its bound (shortened here) it is not.
      {"DuringTheFallBackOfAFailedConnectPastItsBound",
       {{"connect_fails", "no-server"}, {"set_killswitch_on.hold", ""}},
       ordinaryRoutes(),
       {{holding(1), SIGTERM}},
       [](Expected& o) {
         o.plain(kKillSwitchOff).styled(Style::info, kBaseline).plain(kNoServer);
         plz(o);
         stoppedBy(o, "SIGTERM");
       },
       plus(kToConnect, "set killswitch on"),
       "disabled",
       1,
       {"MORVIK_TEST_FALLBACK_BOUND_MS=200"}},
      // A second signal ends the wait for the fall-back at once (its bound
      // here is longer than the hang guard); the line names the first.
      {"SecondSignalEndsTheFallBack",
       {{"connect_Switzerland.hold", ""}, {"set_killswitch_on.hold", ""}},
       ordinaryRoutes(),
       {{holding(1), SIGTERM}, {holding(2), SIGINT}},
       [](Expected& o) {
         o.plain(kKillSwitchOff).styled(Style::info, kBaseline);
         plz(o);
         stoppedBy(o, "SIGTERM");
       },
       plus(kToConnect, "set killswitch on"),
       "disabled",
       2,
       {"MORVIK_TEST_FALLBACK_BOUND_MS=600000"}},
  };
  return all;
}

class StoppedRun : public ::testing::TestWithParam<std::tuple<StopCase, ColourMode>> {
 protected:
  static void SetUpTestSuite() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
};

class IgnoredStop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
};

TEST_P(StoppedRun, FailsTheStepItWasIn) {
  const StopCase& c = std::get<0>(GetParam());
  const ColourMode& mode = std::get<1>(GetParam());
  Sandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  sandbox.installClient();
  sandbox.installFakeUname();
  sandbox.set("killswitch", "enabled\n");
  std::vector<std::string> holds;
  for (const auto& [name, content] : c.files) {
    sandbox.set(name, content);
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".hold") == 0) holds.push_back(name);
    if (name == "set_killswitch_on.after") holds.push_back("status.hold");
  }
  LoopbackService service(sandbox, c.routes);
  ASSERT_EQ(service.error(), "");

  std::size_t sent = 0;
  RunOptions options;
  for (const Shot& shot : c.shots) options.ownProcessGroup = options.ownProcessGroup || shot.group;
  options.whileRunning = [&](pid_t pid) {
    if (sent >= c.shots.size() || !c.shots[sent].when(sandbox, service)) return;
    ::kill(c.shots[sent].group ? -pid : pid, c.shots[sent].signal);
    if (!c.shots[sent].release.empty()) sandbox.remove(c.shots[sent].release);
    ++sent;
  };
  std::vector<std::string> env = mode.env;
  env.insert(env.end(), c.env.begin(), c.env.end());
  const RunResult run = runTool(sandbox, service, env, options);
  EXPECT_TRUE(waitForHeld(sandbox, c.held));
  const std::string killSwitch = morvik::test::readFile(sandbox.state() + "/killswitch");
  const std::vector<std::string> calls = sandbox.calls();
  releaseHeld(sandbox, holds);

  Expected expected = startOfRun(mode.colour);
  c.output(expected);
  EXPECT_FALSE(run.hung);
  EXPECT_EQ(sent, c.shots.size());
  EXPECT_EQ(run.out, expected.text());
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(calls, c.calls);
  EXPECT_EQ(killSwitch, c.killSwitch + "\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedRun,
                         ::testing::Combine(::testing::ValuesIn(cases()), ::testing::ValuesIn(colourModes())),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

// Stops that come as they do from outside the tool, while the connect
// hangs; each case runs several times, as each once lost the race:
//   Timeout  the real timeout(1) expiring: it sends SIGTERM to the tool and
//            then to its whole process group, two signals microseconds
//            apart, which are one stop. The expiry is brought forward with
//            SIGALRM, timeout's own timer signal; --preserve-status hands
//            the tool's status through.
//   Tee      Ctrl-C on "morvik | tee": SIGINT reaches the whole process
//            group, tee ends with it, and the tool's next writes meet a
//            closed pipe. What tee passed on before it ended is a beginning
//            of the run's output. The shell keeps a handler (not "ignore",
//            which the pipeline would inherit) so that it lives on to write
//            the tool's status.
// Either way the fall-back turns the kill switch back on, every time, and
// the tool ends 255.
struct OutsideStop {
  const char* name;
  const char* program;  // found on PATH, run with args
  std::function<std::vector<std::string>(const Sandbox&)> args;
  int signal;  // sent to the program, or (group) to its process group
  bool group;
  const char* stoppedBy;
  int runs;
  bool wholeOutput;  // else what arrives is a beginning of it
  // Where the program writes the tool's status; empty: its own status.
  const char* statusFile;
};

void PrintTo(const OutsideStop& c, std::ostream* os) { *os << c.name; }

const std::vector<OutsideStop>& outsideStops() {
  static const std::vector<OutsideStop> all{
      {"Timeout", "timeout",
       [](const Sandbox&) {
         return std::vector<std::string>{"--preserve-status", "600", MORVIK_TOOL};
       },
       SIGALRM, false, "SIGTERM", 20, true, ""},
      {"CtrlCIntoTee", "bash",
       [](const Sandbox& sandbox) {
         return std::vector<std::string>{"-c", "trap : INT; \"$0\" | \"$1\"; echo \"${PIPESTATUS[0]}\" >\"$2\"",
                                         MORVIK_TOOL, findOnPath("tee"), sandbox.root() + "/tool.status"};
       },
       SIGINT, true, "SIGINT", 10, false, "tool.status"},
  };
  return all;
}

class StopFromOutside : public ::testing::TestWithParam<OutsideStop> {
 protected:
  static void SetUpTestSuite() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
};

TEST_P(StopFromOutside, TurnsTheKillSwitchBackOnEveryTime) {
  const OutsideStop& c = GetParam();
  for (const char* program : {c.program, "tee"}) {
    if (!morvik::test::haveProgram(program)) GTEST_SKIP() << program << " is not installed";
  }
  for (int i = 0; i < c.runs; ++i) {
    SCOPED_TRACE("run " + std::to_string(i + 1) + " of " + std::to_string(c.runs));
    Sandbox sandbox;
    ASSERT_TRUE(sandbox.ok());
    sandbox.installClient();
    sandbox.installFakeUname();
    sandbox.set("killswitch", "enabled\n");
    sandbox.set("connect_Switzerland.hold", "");
    LoopbackService service(sandbox, ordinaryRoutes());
    ASSERT_EQ(service.error(), "");
    bool sent = false;
    RunOptions options;
    options.ownProcessGroup = c.group;
    options.args = c.args(sandbox);
    std::vector<std::string> env = service.toolEnv();
    env.emplace_back("NO_COLOR=1");
    options.env = sandbox.env(env);
    options.whileRunning = [&](pid_t pid) {
      if (sent || heldClients(sandbox).empty()) return;
      ::kill(c.group ? -pid : pid, c.signal);
      sent = true;
    };
    const RunResult run = runProgram(findOnPath(c.program), options);
    EXPECT_TRUE(waitForHeld(sandbox, 1));
    const std::string killSwitch = morvik::test::readFile(sandbox.state() + "/killswitch");
    const std::vector<std::string> calls = sandbox.calls();
    releaseHeld(sandbox, {"connect_Switzerland.hold"});

    Expected expected = startOfRun(false);
    expected.plain(kKillSwitchOff).styled(Style::info, kBaseline);
    plz(expected);
    expected.plainLine(kKillSwitchOn);
    stoppedBy(expected, c.stoppedBy);
    EXPECT_TRUE(sent);
    EXPECT_FALSE(run.hung);
    if (c.wholeOutput) {
      EXPECT_EQ(run.out, expected.text());
    } else {
      EXPECT_EQ(expected.text().compare(0, run.out.size(), run.out), 0) << run.out;
    }
    EXPECT_EQ(run.err, "");
    if (*c.statusFile == '\0') {
      EXPECT_TRUE(run.exited);
      EXPECT_EQ(run.status, 255);
    } else {
      EXPECT_EQ(morvik::test::readFile(sandbox.root() + "/" + c.statusFile), "255\n");
    }
    EXPECT_EQ(calls, plus(kToConnect, "set killswitch on"));
    EXPECT_EQ(killSwitch, "enabled\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Stops, StopFromOutside, ::testing::ValuesIn(outsideStops()),
                         [](const auto& info) { return std::string(info.param.name); });

// Started with SIGHUP ignored (as under nohup), the tool leaves it ignored:
// a hangup while a command runs changes nothing, and the run passes.
TEST_F(IgnoredStop, SignalStaysIgnored) {
  Sandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  sandbox.installClient();
  sandbox.installFakeUname();
  sandbox.set("killswitch", "enabled\n");
  sandbox.set("set_killswitch_off.hold", "");
  LoopbackService service(sandbox, ordinaryRoutes());
  ASSERT_EQ(service.error(), "");
  bool sent = false;
  RunOptions options;
  options.ignoredSignals = {SIGHUP};
  options.whileRunning = [&](pid_t pid) {
    if (sent || heldClients(sandbox).empty()) return;
    ::kill(pid, SIGHUP);
    sent = true;
    sandbox.remove("set_killswitch_off.hold");
  };
  const RunResult run = runTool(sandbox, service, {"NO_COLOR=1"}, options);
  releaseHeld(sandbox, {"set_killswitch_off.hold"});

  Expected expected = startOfRun(false);
  expected.plain(kKillSwitchOff).styled(Style::info, kBaseline);
  expected.plain(kConnectedSwiss).plain(kKillSwitchOn).plain(kStatusConnected);
  expected.styled(Style::comment, kSwissRecordLine).styledLine(Style::success, "SCHOKI");
  expected.styledLine(Style::notice, "どうぞ");
  EXPECT_TRUE(sent);
  EXPECT_FALSE(run.hung);
  EXPECT_EQ(run.out, expected.text());
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0);
}

// The tool blocks the stop signals in all its threads, and was started here
// with SIGHUP ignored; its client still starts with no signal blocked or
// ignored. The client writes what it has into the state directory, then the
// next command fails the run.
TEST(StopSignalsInTheClient, ClientStartsWithDefaultHandling) {
  Sandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  sandbox.installFakeUname();
  sandbox.write("bin/nordvpn",
                "#!/bin/sh\n"
                "[ \"$1\" = status ] || exit 2\n"
                "while read -r name value; do\n"
                "  case $name in SigBlk:|SigIgn:) echo \"$name $value\" ;; esac\n"
                "done < /proc/$$/status > \"$NORDVPN_SIM_DIR/signals\"\n"
                "echo 'Status: Disconnected'\n",
                0755);
  RunOptions options;
  options.ignoredSignals = {SIGHUP};
  options.env = sandbox.env({"NO_COLOR=1"});
  const RunResult run = runProgram(MORVIK_TOOL, options);
  EXPECT_FALSE(run.hung);
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(morvik::test::readFile(sandbox.state() + "/signals"),
            "SigBlk: 0000000000000000\nSigIgn: 0000000000000000\n");
}

}  // namespace
}  // namespace e2e
