// Hostile answers, system configurations that try to widen TLS, and scarce
// memory, end to end: the real tool against the local TLS service's hostile
// answers, each run with a bound on its time and (outside sanitizer builds)
// on its address space. Whole standard output byte
// for byte, exit status, empty standard error and the connections made.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/client_answers.h"
#include "support/service_answers.h"
#include "support/temp_dir.h"
#include "support/test_service.h"
#include "tool.h"

#ifndef MORVIK_TOOL_SANITIZER
#error "MORVIK_TOOL_SANITIZER must name the tool's sanitizer (empty for none)"
#endif

namespace e2e {
namespace {

using namespace answers;

const std::string kSanitizer = MORVIK_TOOL_SANITIZER;
const bool kSanitized = !kSanitizer.empty();

constexpr std::size_t kLimit = 16 * 1024 * 1024;
const std::string kTooLarge = "ERR: response body larger than 16777216 bytes\n";
// The tool's address space in these runs: ample for a run, far below what
// holding an endless answer would take.
constexpr long long kAddressSpace = 1LL << 30;

const std::vector<std::string> kFullRun{"status", "set killswitch off", "connect Switzerland", "set killswitch on",
                                        "status"};
const std::vector<std::string> kUpToKillSwitchOff{"status", "set killswitch off"};

// Runs the tool with the given environment, bounded in time, and in address
// space where the build allows it (a sanitizer's shadow memory does not fit
// under such a limit).
RunResult runBounded(const Sandbox& sandbox, const std::vector<std::string>& env, int seconds) {
  RunOptions options;
  options.env = sandbox.env(env);
  // A sanitizer build reads a large body many times slower; the bound is
  // there to catch a run that never ends, not to time one.
  options.hangGuardSeconds = kSanitized ? std::min(seconds * 8, 280) : seconds;
  if (kSanitized) return runProgram(MORVIK_TOOL, options);
  options.args = {"--as=" + std::to_string(kAddressSpace), "--", MORVIK_TOOL};
  return runProgram(findOnPath("prlimit"), options);
}

// A raw answer with a body of exactly size bytes: a JSON document whose "ip"
// is the Swiss exit's, padded with blanks.
std::string paddedSwissAnswer(std::size_t size) {
  std::string body = R"({"ip":"185.0.2.1","country_code":"CH","country_name":"Switzerland","region_code":"ZH",)"
                     R"("region_name":"Zurich","continent_code":"EU","continent_name":"Europe","city_name":"Zurich"})";
  body.append(size - body.size(), ' ');
  return httpAnswer("application/json", body);
}

struct HostileCase {
  const char* name;
  // The service's routes (PATH=ANSWER); files may be written to dir.
  std::function<std::vector<std::string>(const morvik::test::TempDir& dir)> routes;
  std::string leaf;
  std::function<void(Expected&)> output;  // after the kill switch off answer
  int status;
  int connections;            // accepted by the service in the whole run
  int seconds;                // the run's time bound
  bool pastBaseline = false;  // the run gets as far as the location probe
  bool bulky = false;         // moves 16 MiB bodies, attempt after attempt
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

void zarn(Expected& o, const std::string& text) {
  o.styledLine(Style::error, text).styledLine(Style::error, "Zarn plz");
}

void swissEnd(Expected& o) {
  o.styled(Style::info, kBaseline);
  o.plain(kConnectedSwiss).plain(kKillSwitchOn).plain(kStatusConnected);
  o.styled(Style::comment, kSwissRecordLine).styledLine(Style::success, "SCHOKI").styledLine(Style::notice, "どうぞ");
}

std::string file(const morvik::test::TempDir& dir, const std::string& name, const std::string& bytes) {
  return dir.write(name, bytes);
}

std::vector<std::string> withSwissLocation(const morvik::test::TempDir& dir, std::vector<std::string> routes) {
  routes.push_back("/json/=file:" + file(dir, "swiss.http", httpAnswer("application/json", kSwissJson)));
  return routes;
}

std::string addressAnswer() { return httpAnswer("text/plain; charset=utf-8", kBaseline); }

const std::vector<HostileCase>& hostileCases() {
  static const std::vector<HostileCase> all{
      {"EndlessBodyByLength", [](const auto& dir) { return withSwissLocation(dir, {"/=endless:length"}); }, "localhost",
       [](Expected& o) { zarn(o, kTooLarge); }, 255, 5, 30},
      {"EndlessChunkedBody", [](const auto& dir) { return withSwissLocation(dir, {"/=endless:chunked"}); }, "localhost",
       [](Expected& o) { zarn(o, kTooLarge); }, 255, 5, 30, false, true},
      {"EndlessBodyUntilClose", [](const auto& dir) { return withSwissLocation(dir, {"/=endless:close"}); },
       "localhost", [](Expected& o) { zarn(o, kTooLarge); }, 255, 5, 30, false, true},
      {"BodyAtTheLimit",
       [](const auto& dir) {
         return std::vector<std::string>{"/=file:" + file(dir, "address.http", addressAnswer()),
                                         "/json/=file:" + file(dir, "at.http", paddedSwissAnswer(kLimit))};
       },
       "localhost", swissEnd, 0, 2, 30, true, true},
      {"BodyJustOverTheLimit",
       [](const auto& dir) {
         return std::vector<std::string>{"/=file:" + file(dir, "address.http", addressAnswer()),
                                         "/json/=file:" + file(dir, "over.http", paddedSwissAnswer(kLimit + 1))};
       },
       "localhost",
       [](Expected& o) {
         o.styled(Style::info, kBaseline);
         o.plain(kConnectedSwiss).plain(kKillSwitchOn).plain(kStatusConnected);
         o.styledLine(Style::error, kTooLarge).styledLine(Style::error, "IPLeak plz");
       },
       255, 6, 30, true, true},
      {"GzipBomb", [](const auto& dir) { return withSwissLocation(dir, {"/=gzip-zeros:268435456"}); }, "localhost",
       [](Expected& o) { zarn(o, "ERR: decoded body larger than 16777216 bytes\n"); }, 255, 1, 30},
      {"DripInTheHead",
       [](const auto& dir) {
         return withSwissLocation(dir, {"/=drip-once:9000:0:" + file(dir, "address.http", addressAnswer())});
       },
       "localhost", swissEnd, 0, 3, 90, true},
      {"DripInTheBody",
       [](const auto& dir) {
         const std::string answer = addressAnswer();
         const std::size_t head = answer.size() - std::string(kBaseline).size();
         return withSwissLocation(
             dir, {"/=drip-once:9000:" + std::to_string(head) + ":" + file(dir, "address.http", answer)});
       },
       "localhost", swissEnd, 0, 3, 90, true},
      {"EndlessBlanksAfterAChunkSize", [](const auto& dir) { return withSwissLocation(dir, {"/=blanks"}); },
       "localhost", [](Expected& o) { zarn(o, "ERR: malformed chunked body: chunk size line too long\n"); }, 255, 5,
       30},
      // The address framed by the close, cut after "198.5" without the
      // closure alert, while the location names the unchanged address: a cut
      // answer taken as whole would pass this leak as a change.
      {"AddressCutWithoutTheClosureAlert",
       [](const auto& dir) {
         const std::string leaked =
             R"({"ip":"198.51.100.9","country_code":"CH","country_name":"Switzerland","region_code":"ZH",)"
             R"("region_name":"Zurich","continent_code":"EU","continent_name":"Europe","city_name":"Zurich"})";
         return std::vector<std::string>{
             "/=cut:" +
                 file(dir, "cut.http", "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n198.5"),
             "/json/=file:" + file(dir, "leak.http", httpAnswer("application/json", leaked))};
       },
       "localhost", [](Expected& o) { zarn(o, "ERR: unexpected EOF\n"); }, 255, 5, 30},
      // Session tickets without end after part of the address: each attempt
      // ends at the bound on handshake messages.
      {"SessionTicketFlood",
       [](const auto& dir) {
         const std::string part = addressAnswer().substr(0, addressAnswer().size() - 4);
         return withSwissLocation(dir, {"/=tickets:" + file(dir, "part.http", part) + ":" + (dir / "counts")});
       },
       "localhost", [](Expected& o) { zarn(o, "ERR: tls: read: too many handshake messages\n"); }, 255, 5, 30},
      {"CertificateWithOnlyACommonName",
       [](const auto& dir) { return withSwissLocation(dir, {"/=file:" + file(dir, "address.http", addressAnswer())}); },
       "common-name-only", [](Expected& o) { zarn(o, "ERR: tls: failed to verify certificate: hostname mismatch\n"); },
       255, 5, 30},
  };
  return all;
}

class HostileAnswer : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileAnswer, EndsBoundedWithItsText) {
  const HostileCase& c = GetParam();
  // Under ThreadSanitizer a 16 MiB TLS read can take most of the tool's own
  // 30 s attempt limit, so these runs would end in "timeout" on a busy
  // machine; the fetch tests cover the same bounds with a small limit.
  if (c.bulky && kSanitizer == "thread") GTEST_SKIP() << "16 MiB bodies are too slow under ThreadSanitizer";
  Sandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  sandbox.installClient();
  sandbox.installFakeUname();
  sandbox.set("killswitch", "enabled");
  morvik::test::TempDir files;
  morvik::test::TestService service(c.routes(files), c.leaf, {}, MORVIK_LOOPBACK_PORT);
  ASSERT_EQ(service.error(), "");

  const RunResult result =
      runBounded(sandbox, {"NO_COLOR=1", "SSL_CERT_FILE=" + morvik::test::certsDir() + "/ca.pem"}, c.seconds);
  Expected expected = startOfRun(false);
  expected.plain(kKillSwitchOff);
  c.output(expected);
  EXPECT_EQ(result.spawnError, "");
  EXPECT_FALSE(result.hung) << "still running past its bound";
  EXPECT_EQ(result.out, expected.text());
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(sandbox.calls(), c.pastBaseline ? kFullRun : kUpToKillSwitchOff);
  EXPECT_EQ(service.connectionsOnceAtLeast(c.connections), c.connections);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileAnswer, ::testing::ValuesIn(hostileCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The system's OpenSSL configuration narrows the tool's TLS settings and
// never widens them, for a whole run: a minimum of TLS 1.3 against a
// service of TLS 1.2 ends the run in the handshake of every attempt; a
// minimum of TLS 1 with the certificate check off still checks.
struct ConfigurationCase {
  const char* name;
  const char* commands;  // of the system_default section
  std::vector<std::string> service;
  const char* leaf;
  const char* text;
};

void PrintTo(const ConfigurationCase& c, std::ostream* os) { *os << c.name; }

class SystemConfiguration : public ::testing::TestWithParam<ConfigurationCase> {};

TEST_P(SystemConfiguration, NarrowsAndNeverWidens) {
  const ConfigurationCase& c = GetParam();
  Sandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  sandbox.installClient();
  sandbox.installFakeUname();
  sandbox.set("killswitch", "enabled");
  morvik::test::TempDir files;
  morvik::test::TestService service(
      withSwissLocation(files, {"/=file:" + file(files, "address.http", addressAnswer())}), c.leaf, c.service,
      MORVIK_LOOPBACK_PORT);
  ASSERT_EQ(service.error(), "");
  const std::string conf = file(files, "openssl.cnf",
                                std::string("openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\n"
                                            "system_default = sys\n[sys]\n") +
                                    c.commands);
  const RunResult result = runBounded(
      sandbox, {"NO_COLOR=1", "SSL_CERT_FILE=" + morvik::test::certsDir() + "/ca.pem", "OPENSSL_CONF=" + conf}, 30);
  Expected expected = startOfRun(false);
  expected.plain(kKillSwitchOff);
  zarn(expected, c.text);
  EXPECT_EQ(result.spawnError, "");
  EXPECT_FALSE(result.hung) << "still running past its bound";
  EXPECT_EQ(result.out, expected.text());
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(sandbox.calls(), kUpToKillSwitchOff);
  EXPECT_EQ(service.connectionsOnceAtLeast(5), 5);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SystemConfiguration,
    ::testing::Values(ConfigurationCase{"MinimumTls13AgainstATls12Service",
                                        "MinProtocol = TLSv1.3\n",
                                        {"--tls-max", "1.2"},
                                        "localhost",
                                        "ERR: tls: handshake: tlsv1 alert protocol version\n"},
                      ConfigurationCase{"MinimumTls1AndNoCertificateCheck",
                                        "MinProtocol = TLSv1\nVerifyMode = None\nCipherString = ALL:@SECLEVEL=0\n",
                                        {"--tls-max", "1.2"},
                                        "self-signed",
                                        "ERR: tls: failed to verify certificate: self-signed certificate\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A client that answers with more than the tool's address space can hold:
// the runner's text names the lack of memory, and the run ends with its
// message and 255, nothing on standard error.
TEST(ScarceMemory, HugeClientOutputEndsTheRunWithItsText) {
  if (kSanitized) GTEST_SKIP() << "address-space limits do not apply to sanitizer builds";
  Sandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  sandbox.installFakeUname();
  sandbox.write("bin/nordvpn", "#!/bin/sh\nprintf 'Status: Connected\\n'\nexec /usr/bin/head -c 4294967296 /dev/zero\n",
                0755);
  const RunResult result = runBounded(sandbox, {"NO_COLOR=1"}, 60);
  Expected expected = startOfRun(false);
  expected.styledLine(Style::error, expected.runnerError("read: cannot allocate memory"));
  expected.styledLine(Style::error, "nordvpn plz");
  EXPECT_FALSE(result.hung);
  EXPECT_EQ(result.out, expected.text());
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 255);
}

}  // namespace
}  // namespace e2e
