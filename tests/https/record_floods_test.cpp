// Streams of TLS records that carry no data, against the web fetch with short
// limits: session tickets and key updates after part of an answer and before
// its first byte, and hello requests in answer to the client's hello. A
// flood that meets the answer's reads before its first byte ends with the
// text of a connection closed before the first byte. Each attempt must end (by the
// bound on handshake messages, else by the attempt limit) and be repeated;
// the service's counts show that every attempt met its flood.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "https/https_client.h"
#include "probes/fetch_objects.h"
#include "probes/web_fetch.h"
#include "support/test_service.h"
#include "tls/socket_bio.h"

namespace morvik::https {
namespace {

using test::TempDir;
using test::TestService;

// The numbers the service appended to path, once it holds n of them (it
// writes each when the client has gone); waits a few seconds at most.
std::vector<unsigned long> countsOnceAtLeast(const std::string& path, std::size_t n) {
  std::vector<unsigned long> counts;
  for (int i = 0; i < 100; ++i) {
    counts.clear();
    std::istringstream in(test::readFile(path));
    for (unsigned long count = 0; in >> count;) counts.push_back(count);
    if (counts.size() >= n) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return counts;
}

struct FloodCase {
  const char* name;
  std::string route;                 // ANSWER for "/", COUNTFILE standing for the count file
  std::vector<std::string> options;  // further service options, COUNTFILE likewise
  std::string text;
  // What the service sends of the answer before the flood (PART).
  std::string part = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 10\r\n\r\n192.0";
};

void PrintTo(const FloodCase& c, std::ostream* os) { *os << c.name; }

const std::string kBeforeTheFirstByte = "ERR: " + std::string(kClosedBeforeFirstByte) + "\n";

class RecordFlood : public ::testing::TestWithParam<FloodCase> {};

std::string replaced(std::string text, const std::string& counts) {
  const std::string::size_type at = text.find("COUNTFILE");
  if (at != std::string::npos) text.replace(at, 9, counts);
  return text;
}

TEST_P(RecordFlood, EndsEveryAttempt) {
  const FloodCase& c = GetParam();
  TempDir dir;
  const std::string counts = dir / "counts";
  // Part of an answer first, so the flood meets the body's reads.
  const std::string part = dir.write("part.raw", c.part);
  std::vector<std::string> options;
  for (const std::string& option : c.options) options.push_back(replaced(option, counts));
  std::string route = replaced(c.route, counts);
  if (const auto at = route.find("PART"); at != std::string::npos) route.replace(at, 4, part);
  TestService service({"/=" + route}, "localhost", options);
  ASSERT_EQ(service.error(), "");

  ExchangeOptions limits;
  limits.ioTimeout = std::chrono::milliseconds(2000);
  limits.attemptLimit = std::chrono::milliseconds(2000);
  probes::WebFetch fetch;
  const probes::FetchResult result = fetch.run(service.url("/"), "text/plain", limits);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(std::string(result.text), c.text);
  EXPECT_EQ(service.connectionsOnceAtLeast(5), 5);
  const std::vector<unsigned long> sent = countsOnceAtLeast(counts, 5);
  ASSERT_EQ(sent.size(), 5u);
  std::string list;
  for (const unsigned long count : sent) list += (list.empty() ? "" : " ") + std::to_string(count);
  RecordProperty("sent", list);
  for (const unsigned long count : sent) {
    // The client took at least its bound, less the handshake's own messages.
    EXPECT_GE(count, static_cast<unsigned long>(tls::kMaxHandshakeMessages - 10));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Floods, RecordFlood,
    ::testing::Values(
        FloodCase{"SessionTickets", "tickets:PART:COUNTFILE", {}, "ERR: tls: read: too many handshake messages\n"},
        FloodCase{"KeyUpdates", "key-updates:PART:COUNTFILE", {}, "ERR: tls: read: too many handshake messages\n"},
        FloodCase{"SessionTicketsBeforeTheFirstByte", "tickets:PART:COUNTFILE", {}, kBeforeTheFirstByte, ""},
        FloodCase{"KeyUpdatesBeforeTheFirstByte", "key-updates:PART:COUNTFILE", {}, kBeforeTheFirstByte, ""},
        FloodCase{"HelloRequestsInTheHandshake",
                  "silent",
                  {"--tls-max", "1.2", "--hello-requests", "COUNTFILE"},
                  "ERR: tls: handshake: too many handshake messages\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morvik::https
