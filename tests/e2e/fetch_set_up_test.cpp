// What the two fetches share (OpenSSL, its configuration, the trust store,
// the TLS context) is made on a task of its own from the start of the run,
// while the first commands run. None of it shows: each case checks the
// whole output byte for byte, the status, an empty standard error and the
// client calls, under both colour settings, with the set-up held back by the
// loopback build's test variable (MORVIK_TEST_SETUP_DELAY_MS) to stand for a
// slow one:
//   - held back past the first commands, the baseline fetch waits for it and
//     the run is the ordinary one; a trust store that cannot be loaded still
//     fails the run at the baseline address with its own text;
//   - held back for ten minutes, a run that fails before the baseline ends
//     at once all the same: its exit does not wait for the set-up (a wait
//     would show as a run that the hang guard kills);
//   - a configuration that fails with config_diagnostics fails the run at
//     the baseline address, not before.
#include <gtest/gtest.h>
#include <openssl/opensslconf.h>

#include <functional>
#include <ostream>
#include <string>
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

constexpr const char* kLongDelay = "600000";  // ten minutes
constexpr const char* kShortDelay = "300";    // longer than the first commands take

struct SetUpCase {
  const char* name;
  const char* delayMs;                                     // nullptr: not held back
  std::vector<std::pair<std::string, std::string>> files;  // simulator switches
  // Extra environment of the tool, given the sandbox (may write files there).
  std::function<std::vector<std::string>(const Sandbox&)> env;
  std::function<void(Expected&, const Sandbox&)> output;  // after the system line
  int status;
  std::vector<std::string> calls;
};

void PrintTo(const SetUpCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> noEnv(const Sandbox&) { return {}; }

const std::vector<SetUpCase>& cases() {
  static const std::vector<SetUpCase> all{
      {"HeldBackPassingRun",
       kShortDelay,
       {{"killswitch", "enabled"}},
       noEnv,
       [](Expected& o, const Sandbox&) {
         o.plain(kKillSwitchOff).styled(Style::info, kBaseline);
         o.plain(kConnectedSwiss).plain(kKillSwitchOn).plain(kStatusConnected);
         o.styled(Style::comment, kSwissRecordLine).styledLine(Style::success, "SCHOKI");
         o.styledLine(Style::notice, "どうぞ");
       },
       0,
       {"status", "set killswitch off", "connect Switzerland", "set killswitch on", "status"}},
      {"HeldBackTrustStoreFails",
       kShortDelay,
       {{"killswitch", "enabled"}},
       [](const Sandbox& s) { return std::vector<std::string>{"SSL_CERT_FILE=" + s.bin()}; },
       [](Expected& o, const Sandbox& s) {
         o.plain(kKillSwitchOff);
         o.styledLine(Style::error,
                      "ERR: tls: cannot load SSL_CERT_FILE " + s.bin() + ": a directory, not a regular file\n");
         o.styledLine(Style::error, "Zarn plz");
       },
       255,
       {"status", "set killswitch off"}},
      {"HeldBackForMinutesStatusFails",
       kLongDelay,
       {{"state", "Connecting"}},
       noEnv,
       [](Expected& o, const Sandbox&) {
         o.styledLine(Style::error, kStatusConnecting).styledLine(Style::error, "nordvpn plz");
       },
       255,
       {"status"}},
      {"HeldBackForMinutesKillSwitchFails",
       kLongDelay,
       {{"set_killswitch_off.out", "Kill Switch is set to 'disabled'.\n"}},
       noEnv,
       [](Expected& o, const Sandbox&) {
         o.plain("Kill Switch is set to 'disabled'.\n").styledLine(Style::error, "nordvpn plz");
       },
       255,
       {"status", "set killswitch off"}},
#ifndef OPENSSL_NO_ENGINE
      {"ConfigurationFailsAtTheBaseline",
       nullptr,
       {{"killswitch", "enabled"}},
       [](const Sandbox& s) {
         const std::string conf = s.root() + "/openssl.cnf";
         morvik::test::writeFile(conf,
                                 "config_diagnostics = 1\nopenssl_conf = init\n[init]\nengines = eng\n[eng]\n"
                                 "mine = mine_sect\n[mine_sect]\ndynamic_path = /nonexistent\n");
         return std::vector<std::string>{"OPENSSL_CONF=" + conf};
       },
       [](Expected& o, const Sandbox& s) {
         o.plain(kKillSwitchOff);
         o.styledLine(Style::error, "ERR: tls: OpenSSL configuration " + s.root() +
                                        "/openssl.cnf does not load: engines, which the client does not load\n");
         o.styledLine(Style::error, "Zarn plz");
       },
       255,
       {"status", "set killswitch off"}},
#endif
  };
  return all;
}

class FetchSetUp : public ::testing::TestWithParam<std::tuple<SetUpCase, ColourMode>> {};

TEST_P(FetchSetUp, ShowsNothingOfItself) {
  const auto& [c, mode] = GetParam();
  Sandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  sandbox.installClient();
  sandbox.installFakeUname();
  for (const auto& [name, content] : c.files) sandbox.set(name, content);
  LoopbackService service(sandbox, ordinaryRoutes());
  ASSERT_EQ(service.error(), "");

  // The case's own variables come after the service's, and the tool takes
  // the first of a name, so they are put in place of those.
  std::vector<std::string> extra = c.env(sandbox);
  std::vector<std::string> env;
  for (const std::string& entry : service.toolEnv()) {
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const std::string& mine : extra) replaced = replaced || mine.starts_with(name);
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  env.insert(env.end(), mode.env.begin(), mode.env.end());
  if (c.delayMs != nullptr) env.push_back(std::string("MORVIK_TEST_SETUP_DELAY_MS=") + c.delayMs);
  RunOptions options;
  options.env = sandbox.env(env);
  options.hangGuardSeconds = 60;
  const RunResult run = runProgram(MORVIK_TOOL, options);

  Expected expected = startOfRun(mode.colour);
  c.output(expected, sandbox);
  ASSERT_EQ(run.spawnError, "");
  EXPECT_FALSE(run.hung);
  EXPECT_EQ(run.out, expected.text());
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(sandbox.calls(), c.calls);
}

INSTANTIATE_TEST_SUITE_P(Cases, FetchSetUp,
                         ::testing::Combine(::testing::ValuesIn(cases()), ::testing::ValuesIn(colourModes())),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace e2e
