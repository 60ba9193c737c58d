// Trust files that cannot be used, end to end: the tool run with a FIFO or a
// directory as SSL_CERT_FILE ends promptly at the baseline address with the
// trust store's text, byte for byte, and status 255, under both colour
// settings, also when OPENSSL_CONF names a FIFO behind an .include line (a
// file or a folder's file), which is passed over. Nothing is listening: the
// fetch fails before it connects.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "support/client_answers.h"
#include "tool.h"

namespace e2e {
namespace {

using namespace answers;

struct TrustCase {
  const char* name;
  const char* certFile;  // below the sandbox
  const char* reason;
  const char* openSslConf = nullptr;  // its text, @R for the sandbox; nullptr: none
};

void PrintTo(const TrustCase& c, std::ostream* os) { *os << c.name; }

const std::vector<TrustCase>& trustCases() {
  static const std::vector<TrustCase> all{
      {"CertFileFifo", "fifo", "not a regular file"},
      {"CertFileDirectory", "bin", "a directory, not a regular file"},
      {"ConfIncludesAFifo", "fifo", "not a regular file", "a = 1\n.include @R/fifo\n"},
      {"ConfIncludesAFolderWithAFifo", "fifo", "not a regular file", ".include = @R/conf.d\n"},
  };
  return all;
}

class UnusableTrust : public ::testing::TestWithParam<std::tuple<TrustCase, ColourMode>> {};

TEST_P(UnusableTrust, EndsAtTheBaselineAddress) {
  const auto& [c, mode] = GetParam();
  Sandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  sandbox.installClient();
  sandbox.installFakeUname();
  sandbox.set("killswitch", "enabled");
  ASSERT_EQ(::mkfifo((sandbox.root() + "/fifo").c_str(), 0644), 0);
  const std::string certFile = sandbox.root() + "/" + c.certFile;
  std::vector<std::string> env = mode.env;
  env.push_back("SSL_CERT_FILE=" + certFile);
  if (c.openSslConf != nullptr) {
    std::string conf = c.openSslConf;
    for (std::size_t at; (at = conf.find("@R")) != std::string::npos;) conf.replace(at, 2, sandbox.root());
    morvik::test::writeFile(sandbox.root() + "/openssl.cnf", conf);
    morvik::test::writeFile(sandbox.root() + "/conf.d/.keep", "");
    ASSERT_EQ(::mkfifo((sandbox.root() + "/conf.d/a.cnf").c_str(), 0644), 0);
    env.push_back("OPENSSL_CONF=" + sandbox.root() + "/openssl.cnf");
  }
  RunOptions options;
  options.env = sandbox.env(env);
  options.hangGuardSeconds = 10;
  const RunResult result = runProgram(MORVIK_TOOL, options);

  Expected expected = startOfRun(mode.colour);
  expected.plain(kKillSwitchOff);
  expected.styledLine(Style::error, "ERR: tls: cannot load SSL_CERT_FILE " + certFile + ": " + c.reason + "\n");
  expected.styledLine(Style::error, "Zarn plz");
  EXPECT_EQ(result.spawnError, "");
  EXPECT_FALSE(result.hung);
  EXPECT_EQ(result.out, expected.text());
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(sandbox.calls(), (std::vector<std::string>{"status", "set killswitch off"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, UnusableTrust,
                         ::testing::Combine(::testing::ValuesIn(trustCases()), ::testing::ValuesIn(colourModes())),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace e2e
