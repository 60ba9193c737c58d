// Answers cut off by the end of the TCP connection: a close without the TLS
// closure alert (cut) or a reset, at the start, in the middle and at the end
// of a body framed by the close, by Content-Length or by chunks. A body that
// is not complete when the connection ends fails every attempt, whatever the
// framing; a complete one stays complete whatever follows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "probes/fetch_objects.h"
#include "probes/web_fetch.h"
#include "support/child_process.h"
#include "support/test_service.h"

namespace morvik::https {
namespace {

using test::TempDir;
using test::TestService;

enum class Cut { fin, reset };

struct CutCase {
  std::string name;
  Cut cut;
  std::string answer;  // raw bytes sent before the connection ends
  bool ok;
  std::string text;
  int connections;
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

const std::string kHead = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n";
const std::string kAddress = "192.0.2.7\n";

std::vector<CutCase> cutCases() {
  struct Framing {
    const char* name;
    std::string head;
    // The bytes sent at the start, in the middle and at the end of the body,
    // none of them complete.
    std::vector<std::pair<const char*, std::string>> parts;
  };
  const std::vector<Framing> framings{
      {"ByClose", kHead + "\r\n", {{"AtStart", ""}, {"InMiddle", "198.5"}, {"AtEnd", kAddress}}},
      {"ByLength",
       kHead + "Content-Length: 10\r\n\r\n",
       {{"AtStart", ""}, {"InMiddle", "198.5"}, {"AtEnd", "192.0.2.7"}}},
      {"Chunked",
       kHead + "Transfer-Encoding: chunked\r\n\r\n",
       {{"AtStart", ""}, {"InMiddle", "a\r\n198.5"}, {"AtEnd", "a\r\n" + kAddress + "\r\n"}}},
  };
  std::vector<CutCase> cases;
  for (const Framing& f : framings) {
    for (const auto& [where, part] : f.parts) {
      cases.push_back({std::string(f.name) + "CutWithoutClosure" + where, Cut::fin, f.head + part, false,
                       "ERR: unexpected EOF\n", 5});
      cases.push_back({std::string(f.name) + "Reset" + where, Cut::reset, f.head + part, false,
                       "ERR: tls: read: connection reset by peer\n", 5});
    }
  }
  // A complete body stays complete, however the connection ends after it.
  const std::string length = kHead + "Content-Length: 10\r\n\r\n" + kAddress;
  const std::string chunked = kHead + "Transfer-Encoding: chunked\r\n\r\na\r\n" + kAddress + "\r\n0\r\n\r\n";
  cases.push_back({"WholeLengthBodyThenCut", Cut::fin, length, true, kAddress, 1});
  cases.push_back({"WholeLengthBodyThenReset", Cut::reset, length, true, kAddress, 1});
  cases.push_back({"WholeChunkedBodyThenCut", Cut::fin, chunked, true, kAddress, 1});
  cases.push_back({"WholeChunkedBodyThenReset", Cut::reset, chunked, true, kAddress, 1});
  return cases;
}

class CutAnswer : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutAnswer, IsCompleteOnlyWhenItsFramingSays) {
  const CutCase& c = GetParam();
  TempDir dir;
  const std::string file = dir.write("answer.raw", c.answer);
  TestService service({std::string(c.cut == Cut::fin ? "/=cut:" : "/=reset:") + file});
  ASSERT_NE(service.port(), 0);
  probes::WebFetch fetch;
  const probes::FetchResult result = fetch.run(service.url("/"), "text/plain");
  EXPECT_EQ(result.ok, c.ok);
  EXPECT_EQ(std::string(result.text), c.text);
  EXPECT_EQ(service.connectionsOnceAtLeast(c.connections), c.connections);
}

INSTANTIATE_TEST_SUITE_P(Cases, CutAnswer, ::testing::ValuesIn(cutCases()),
                         [](const ::testing::TestParamInfo<CutCase>& info) { return info.param.name; });

// The closure alert is what ends a body framed by the close.
TEST(CutAnswer, BodyByCloseEndsWithTheClosureAlert) {
  TempDir dir;
  TestService service({"/=file:" + dir.write("answer.raw", kHead + "\r\n" + kAddress)});
  probes::WebFetch fetch;
  const probes::FetchResult result = fetch.run(service.url("/"), "text/plain");
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(std::string(result.text), kAddress);
  EXPECT_EQ(service.connections(), 1);
}

// An OpenSSL configuration that asks for a TCP close to count as the end of
// the stream does not reach the client (in a process of its own, which reads
// OPENSSL_CONF once).
TEST(CutAnswer, ConfigurationCannotTakeACutForTheEnd) {
  TempDir dir;
  TestService service({"/=cut:" + dir.write("answer.raw", kHead + "\r\n" + kAddress)});
  const std::string conf = dir.write("openssl.cnf",
                                     "openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\nsystem_default = sys\n"
                                     "[sys]\nOptions = IgnoreUnexpectedEOF\n");
  test::RunOptions options;
  options.args = {service.url("/")};
  options.env = {"OPENSSL_CONF=" + conf, "SSL_CERT_FILE=" + test::certsDir() + "/ca.pem"};
  options.hangGuardSeconds = 30;
  const test::RunResult run = test::runProgram(MORVIK_FETCH_ONCE, options);
  EXPECT_EQ(run.spawnError, "");
  EXPECT_FALSE(run.hung);
  EXPECT_EQ(run.out, "ERR: unexpected EOF\n");
  EXPECT_EQ(service.connectionsOnceAtLeast(5), 5);
}

}  // namespace
}  // namespace morvik::https
