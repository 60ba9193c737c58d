// The HTTPS exchange as the web fetch sees it, beyond the answer framing:
// certificate checks, the request bytes, time limits, name resolution,
// connection failures and what is repeated, large bodies and parallel use.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <string>
#include <thread>
#include <vector>

#include "common/unique_fd.h"
#include "probes/fetch_objects.h"
#include "probes/web_fetch.h"
#include "support/fake_addresses.h"
#include "support/gzip.h"
#include "support/test_service.h"

namespace morvik::https {
namespace {

using test::TempDir;
using test::TestService;

struct Outcome {
  bool ok;
  std::string text;
  bool operator==(const Outcome&) const = default;
};

// GoogleTest prints mismatches through this operator. PrintToString quotes the text and escapes
// its control characters, so a missing "\n" or a stray "\r" shows in the failure message.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << (o.ok ? "ok: " : "failed: ") << ::testing::PrintToString(o.text);
}

// The text is copied while fetch is still alive, so an Outcome can be kept and compared after the
// WebFetch is gone.
Outcome fetchWith(const std::string& url, const ExchangeOptions& options, std::string_view prefix = "text/plain") {
  probes::WebFetch fetch;
  const probes::FetchResult result = fetch.run(url, prefix, options);
  return {result.ok, std::string(result.text)};
}

// With no options given, the limits and the resolver are those run uses by default. Tests that
// must wait for a limit to run out use fetchWith with a shorter one instead.
Outcome fetchDefault(const std::string& url) {
  probes::WebFetch fetch;
  const probes::FetchResult result = fetch.run(url, "text/plain");
  return {result.ok, std::string(result.text)};
}

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 10\r\n\r\n192.0.2.7\n";

// --- certificates ---------------------------------------------------------

struct CertCase {
  const char* name;
  // The certificate the service presents; it is chosen apart from the host, so a case can pair any
  // leaf with any name.
  const char* leaf;
  // The host written into the URL, and so the name or address the certificate has to match.
  const char* host;
  Outcome outcome;
  // 1 when the certificate is accepted, 5 when it is refused: a refusal is repeated like other
  // failed attempts, and none of the repeats may let the certificate through.
  int connections;
};

// GoogleTest finds this by argument-dependent look-up; without it a failing case would be shown as
// a dump of the struct's bytes.
void PrintTo(const CertCase& c, std::ostream* os) { *os << c.name; }

class Certificates : public ::testing::TestWithParam<CertCase> {};

TEST_P(Certificates, AreCheckedOnEveryAttempt) {
  const CertCase& c = GetParam();
  TempDir dir;
  TestService service({"/=file:" + dir.write("ok.raw", kOk)}, c.leaf);
  EXPECT_EQ(fetchDefault(service.url("/", c.host)), c.outcome);
  EXPECT_EQ(service.connections(), c.connections);
}

INSTANTIATE_TEST_SUITE_P(
    Leaves, Certificates,
    ::testing::Values(CertCase{"TrustedByName", "localhost", "localhost", {true, "192.0.2.7\n"}, 1},
                      CertCase{"TrustedByAddress", "localhost", "127.0.0.1", {true, "192.0.2.7\n"}, 1},
                      CertCase{"HostNameInCapitals", "localhost", "LocalHost", {true, "192.0.2.7\n"}, 1},
                      CertCase{"OtherName",
                               "other",
                               "localhost",
                               {false, "ERR: tls: failed to verify certificate: hostname mismatch\n"},
                               5},
                      // The subject's common name is never taken in place of a subjectAltName.
                      CertCase{"NameOnlyInTheCommonName",
                               "common-name-only",
                               "localhost",
                               {false, "ERR: tls: failed to verify certificate: hostname mismatch\n"},
                               5},
                      CertCase{"OtherNameByAddress",
                               "other",
                               "127.0.0.1",
                               {false, "ERR: tls: failed to verify certificate: IP address mismatch\n"},
                               5},
                      CertCase{"Expired",
                               "expired",
                               "localhost",
                               {false, "ERR: tls: failed to verify certificate: certificate has expired\n"},
                               5},
                      CertCase{"SelfSigned",
                               "self-signed",
                               "localhost",
                               {false, "ERR: tls: failed to verify certificate: self-signed certificate\n"},
                               5},
                      // A chain with an intermediate, as public services send; a leaf
                      // that OpenSSL's strict checks refuse.
                      CertCase{"ThroughAnIntermediate", "chained", "localhost", {true, "192.0.2.7\n"}, 1},
                      CertCase{"WithoutAuthorityKeyIdentifier",
                               "no-akid",
                               "localhost",
                               {false, "ERR: tls: failed to verify certificate: Missing Authority Key Identifier\n"},
                               5}),
    [](const ::testing::TestParamInfo<CertCase>& info) { return std::string(info.param.name); });

TEST(Exchange, AcceptsTls12Servers) {
  TempDir dir;
  // The service goes no higher than TLS 1.2, so the fetch would fail in the handshake if the
  // client insisted on 1.3.
  TestService service({"/=file:" + dir.write("ok.raw", kOk)}, "localhost", {"--tls-max", "1.2"});
  EXPECT_EQ(fetchDefault(service.url("/")), (Outcome{true, "192.0.2.7\n"}));
}

TEST(Exchange, ChecksCertificatesOfTls12ServersToo) {
  TempDir dir;
  TestService service({"/=file:" + dir.write("ok.raw", kOk)}, "other", {"--tls-max", "1.2"});
  EXPECT_EQ(fetchDefault(service.url("/")),
            (Outcome{false, "ERR: tls: failed to verify certificate: hostname mismatch\n"}));
  // The refusal is repeated just as it is with the service's default versions.
  EXPECT_EQ(service.connections(), 5);
}

// --- the request -----------------------------------------------------------

TEST(Exchange, SendsExactlyTheFixedRequest) {
  // The echo route answers with the request it received, so the fetched text is the very bytes the
  // client sent.
  TestService service({"/path/to/x=echo"});
  // The host is given in mixed case and must arrive in lower case, with no port after it.
  // Comparing the whole text also rules out further header lines, such as an Accept-Encoding.
  EXPECT_EQ(fetchDefault(service.url("/path/to/x", "LOCALhost")),
            (Outcome{true, "GET /path/to/x HTTP/1.1\r\nUser-Agent: morvik/1.0\r\nHost: localhost\r\n\r\n"}));
}

TEST(Exchange, IgnoresProxySettings) {
  TempDir dir;
  TestService service({"/=file:" + dir.write("ok.raw", kOk)});
  // Both spellings are set because clients differ in which they read. A fetch that followed one of
  // them would go to port 1 instead of the service. The no_proxy variables are removed so that an
  // exemption for local hosts cannot make the test pass.
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
    ::setenv(name, "http://127.0.0.1:1", 1);
  }
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  EXPECT_EQ(fetchDefault(service.url("/")), (Outcome{true, "192.0.2.7\n"}));
}

// --- time limits -------------------------------------------------------------

TEST(Exchange, SilentPeerTimesOutOnEveryAttempt) {
  TestService service({"/=silent"});
  ExchangeOptions options;
  // The wait is spent once per attempt, so five attempts take at least 5 x 200 ms, one second; a
  // longer value costs five times as much.
  options.ioTimeout = std::chrono::milliseconds(200);
  EXPECT_EQ(fetchWith(service.url("/"), options), (Outcome{false, "ERR: timeout\n"}));
  EXPECT_EQ(service.connectionsOnceAtLeast(5), 5);
}

// A peer that sends a byte now and then never lets one wait run out; the
// limit of the whole attempt ends each attempt, in the head and in the body.
TEST(Exchange, DripEndsAtTheAttemptLimit) {
  TempDir dir;
  const std::string answer = dir.write("answer.http", kOk);
  // The length of the status line and headers with the blank line: 75 bytes in all less the 10 of
  // the body give 65.
  const std::size_t head = kOk.size() - std::string("192.0.2.7\n").size();
  // With 0 the answer drips from its first byte and the limit falls within the head. With 65 the
  // whole head arrives at once and the limit falls within the body.
  for (const std::size_t atOnce : {std::size_t{0}, head}) {
    SCOPED_TRACE(atOnce);
    TestService service({"/=drip:50:" + std::to_string(atOnce) + ":" + answer});
    ExchangeOptions options;
    // Only the limit of the whole attempt is shortened; ioTimeout keeps its default, which the
    // steady bytes would not let run out.
    options.attemptLimit = std::chrono::milliseconds(300);
    EXPECT_EQ(fetchWith(service.url("/"), options), (Outcome{false, "ERR: timeout\n"}));
    EXPECT_EQ(service.connectionsOnceAtLeast(5), 5);
  }
}

// --- bounded answers ---------------------------------------------------------

struct BoundCase {
  const char* name;
  std::string route;  // PATH=ANSWER for "/"
  Outcome outcome;
  // 5 where the body as received is too large, since that fails the attempt; 1 where the outcome
  // is known after one complete answer, be it a success or a failure in decoding.
  int connections;
};

void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }

// The plain TEST further down has the same suite name but does not use this fixture. The two do
// not clash, because the parameterised tests are registered as Cases/BoundedAnswer.
class BoundedAnswer : public ::testing::TestWithParam<BoundCase> {};

// A body over the limit fails each attempt, however it is framed; one that
// decodes to more than the limit fails the fetch.
TEST_P(BoundedAnswer, FailsPastTheLimit) {
  const BoundCase& c = GetParam();
  TestService service({c.route});
  ExchangeOptions options;
  // The same limit holds for the bytes received and for the bytes after decoding, and the expected
  // texts name it: change them together.
  options.maxBodyBytes = 1000;
  EXPECT_EQ(fetchWith(service.url("/"), options), c.outcome);
  EXPECT_EQ(service.connectionsOnceAtLeast(c.connections), c.connections);
}

// Shared by the endless answers and by the body that is a single byte too long, so the framing
// must not show in the message.
const Outcome kOverLimit{false, "ERR: response body larger than 1000 bytes\n"};

// A run of 100000 zeros compresses to far less than 1000 bytes, so the received body passes and
// only the decoder meets the limit. Exactly 1000 decoded bytes still succeed. That expected text
// is built from a count, as a literal would end at its first zero byte.
INSTANTIATE_TEST_SUITE_P(Cases, BoundedAnswer,
                         ::testing::Values(BoundCase{"EndlessByLength", "/=endless:length", kOverLimit, 5},
                                           BoundCase{"EndlessChunked", "/=endless:chunked", kOverLimit, 5},
                                           BoundCase{"EndlessUntilClose", "/=endless:close", kOverLimit, 5},
                                           BoundCase{"GzipBomb", "/=gzip-zeros:100000",
                                                     Outcome{false, "ERR: decoded body larger than 1000 bytes\n"}, 1},
                                           BoundCase{"GzipAtTheLimit", "/=gzip-zeros:1000",
                                                     Outcome{true, std::string(1000, '\0')}, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BoundedAnswer, BodyAtAndOverTheLimit) {
  TempDir dir;
  // Builds an answer whose Content-Length agrees with its body, so that 1000 and 1001 differ in
  // nothing but crossing the limit.
  auto answer = [](std::size_t size) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" +
           std::string(size, 'x');
  };
  TestService service(
      {"/at=file:" + dir.write("at.http", answer(1000)), "/over=file:" + dir.write("over.http", answer(1001))});
  ExchangeOptions options;
  options.maxBodyBytes = 1000;
  EXPECT_EQ(fetchWith(service.url("/at"), options), (Outcome{true, std::string(1000, 'x')}));
  EXPECT_EQ(fetchWith(service.url("/over"), options), kOverLimit);
}

// A listener that never accepts: the kernel completes the connects, and the
// TLS handshake waits for a server hello that never comes.
TEST(Exchange, HandshakeTimesOutOnEveryAttempt) {
  common::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // The zeroed address leaves the port at 0, so bind picks a free one; getsockname reads it back
  // for the URL.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The queue has to hold every attempt, since none is ever accepted and taken out. Five fit well
  // within 16; with too small a backlog the later attempts would fail in connecting rather than in
  // the handshake.
  ASSERT_EQ(::listen(listener.get(), 16), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len);

  ExchangeOptions options;
  options.ioTimeout = std::chrono::milliseconds(100);
  EXPECT_EQ(fetchWith("https://localhost:" + std::to_string(ntohs(addr.sin_port)) + "/", options),
            (Outcome{false, "ERR: timeout\n"}));
}

// A listener whose accept queue is full: further connects are not answered.
TEST(Exchange, ConnectBudgetRunsOut) {
  common::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // A backlog of 0 makes the queue as short as the kernel allows; Linux still admits one
  // connection.
  ASSERT_EQ(::listen(listener.get(), 0), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len);

  // Keeps the filling sockets open until the test ends, so that the queue stays full during the
  // fetch.
  std::vector<common::UniqueFd> fillers;
  bool full = false;
  // Connects until one is left unanswered. On Linux the first completes and the second normally
  // hangs, which ends the loop at i = 1; four tries bound it on kernels that admit more.
  for (int i = 0; i < 4 && !full; ++i) {
    // Non-blocking, so connect returns at once and poll can tell whether it completes.
    common::UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    ::connect(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    pollfd p{s.get(), POLLOUT, 0};
    // poll gives 0 only when its 100 ms pass without an event. A completed or refused connect
    // makes it return 1, and the queue does not count as full.
    full = ::poll(&p, 1, 100) == 0;
    fillers.push_back(std::move(s));
  }
  // Without a full queue the fetch would connect, and the budget under test would not be used.
  if (!full) GTEST_SKIP() << "this kernel completes connects beyond the listen backlog";

  ExchangeOptions options;
  options.connectBudget = std::chrono::milliseconds(200);
  options.ioTimeout = std::chrono::milliseconds(200);
  // The address stands in the URL itself, so no name has to be looked up, and the text differs
  // from the "ERR: timeout" of a wait after connecting.
  EXPECT_EQ(fetchWith("https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/", options),
            (Outcome{false, "ERR: dialing to the given TCP address timed out\n"}));
}

// --- name resolution and connecting ------------------------------------------

// A stand-in resolver: answers with the addresses in gAnswer (or fails with
// gFailure) and counts its calls.
int gLookups = 0;
// An EAI_ code to fail with, or 0 to answer from gAnswer.
int gFailure = 0;
// Addresses in text form, IPv4 or IPv6, listed in the order the client is to meet them.
std::vector<std::string> gAnswer;

// The hints are ignored on purpose: IPv6 addresses come back even when only IPv4 is asked for, so
// the tests reach the client's own choice among them.
int fakeLookup(const char*, const char*, const addrinfo*, addrinfo** result) {
  ++gLookups;
  *result = nullptr;
  // The result is already null here, so a failed look-up leaves no list to free.
  if (gFailure != 0) return gFailure;
  *result = test::makeAddressList(gAnswer);
  return 0;
}

// Counts like fakeLookup but asks the system's resolver, so its list must be released with
// ::freeaddrinfo.
int countingLookup(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
  ++gLookups;
  return ::getaddrinfo(node, service, hints, result);
}

class Resolution : public ::testing::Test {
 protected:
  // The globals outlive each test; without the reset, a count or failure left by one would carry
  // over into the next.
  void SetUp() override {
    gLookups = 0;
    gFailure = 0;
    gAnswer.clear();
    // The two functions belong together: a list from makeAddressList has to go to freeAddressList,
    // not to the system's freeaddrinfo.
    options_.lookup = {fakeLookup, test::freeAddressList};
    options_.ioTimeout = std::chrono::milliseconds(5000);
  }
  ExchangeOptions options_;
  TempDir dir_;
};

TEST_F(Resolution, NameWithOnlyIPv6AddressesIsNotTried) {
  TestService service({"/=file:" + dir_.write("ok.raw", kOk)});
  // Neither address is an IPv4 one in mapped form, so nothing is left to dial.
  gAnswer = {"::1", "fe80::1"};
  EXPECT_EQ(fetchWith("https://v6only.test:" + std::to_string(service.port()) + "/", options_),
            (Outcome{false, "ERR: lookup v6only.test: no DNS entries found\n"}));
  EXPECT_EQ(gLookups, 1);
  // The service is up, so 0 shows that no connection was tried, not that none could succeed.
  EXPECT_EQ(service.connections(), 0);
}

// The wildcard leaf *.example.com from an intermediate that excludes
// bad.example.com: refused for that host only.
TEST_F(Resolution, WildcardNeverCoversANameItsIssuerExcludes) {
  TestService service({"/=file:" + dir_.write("ok.raw", kOk)}, "wildcard");
  // Sends the example.com names to the local service, so the test needs no outside DNS.
  gAnswer = {"127.0.0.1"};
  const std::string port = std::to_string(service.port());
  EXPECT_EQ(fetchWith("https://www.example.com:" + port + "/", options_), (Outcome{true, "192.0.2.7\n"}));
  // The wildcard by itself matches this host, so a check of names alone would accept it. The
  // refusal comes from the issuer's constraint, hence a text other than "hostname mismatch".
  EXPECT_EQ(fetchWith("https://bad.example.com:" + port + "/", options_),
            (Outcome{false, "ERR: tls: failed to verify certificate: excluded subtree violation\n"}));
  // Capitals in the URL must not slip past the exclusion.
  EXPECT_EQ(fetchWith("https://Bad.Example.Com:" + port + "/", options_),
            (Outcome{false, "ERR: tls: failed to verify certificate: excluded subtree violation\n"}));
}

TEST_F(Resolution, MappedIPv4AddressIsUsed) {
  TestService service({"/=file:" + dir_.write("ok.raw", kOk)});
  gAnswer = {"::1", "::ffff:127.0.0.1"};
  // The certificate names localhost, so that is the host the URL uses.
  EXPECT_EQ(fetchWith(service.url("/"), options_), (Outcome{true, "192.0.2.7\n"}));
  EXPECT_EQ(service.connections(), 1);
}

TEST_F(Resolution, LaterAddressIsTriedWhenTheFirstRefuses) {
  TestService service({"/=file:" + dir_.write("ok.raw", kOk)});
  gAnswer = {"127.0.0.2", "127.0.0.1"};  // nothing listens on 127.0.0.2
  EXPECT_EQ(fetchWith(service.url("/"), options_), (Outcome{true, "192.0.2.7\n"}));
}

TEST_F(Resolution, FailedLookUpGivesTheResolverTextOnce) {
  gFailure = EAI_NONAME;
  // The expected text takes its wording from gai_strerror, since that differs between C libraries.
  EXPECT_EQ(fetchWith("https://nowhere.test/", options_),
            (Outcome{false, std::string("ERR: lookup nowhere.test: ") + ::gai_strerror(EAI_NONAME) + "\n"}));
  // A failed look-up is final: one call, where a failed exchange would have led to five attempts.
  EXPECT_EQ(gLookups, 1);
}

TEST_F(Resolution, RefusedConnectionIsNotRepeated) {
  // A bound socket that does not listen: connects to its port are refused,
  // and no other process can take the port meanwhile.
  common::UniqueFd holder(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(holder.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string port = std::to_string(ntohs(addr.sin_port));

  // The real resolver is used here, with its own release function; only the counting is added.
  options_.lookup = {countingLookup, ::freeaddrinfo};
  EXPECT_EQ(fetchWith("https://localhost:" + port + "/", options_),
            (Outcome{false, "ERR: dial tcp4 127.0.0.1:" + port + ": connect: connection refused\n"}));
  // No service counts connections in this test, so the single look-up is what shows that the fetch
  // did not start over.
  EXPECT_EQ(gLookups, 1);
}

TEST(Exchange, RejectsOtherUrlForms) {
  // The form is refused by itself, so no service is needed.
  EXPECT_EQ(fetchDefault("http://localhost/"),
            (Outcome{false, "ERR: unsupported URL: the form is https://HOST[:PORT]/PATH\n"}));
}

// --- bodies and parallel use -------------------------------------------------

std::string bigBody() {
  // Counts upward until the text reaches 3 MiB (3145728 bytes): "0\n1 2 3 ...". As the numbers
  // keep changing, a piece that is lost, doubled or out of place alters the text, which a run of
  // one letter would hide.
  std::string body;
  for (int i = 0; body.size() < (3u << 20); ++i) body += std::to_string(i) + (i % 16 == 0 ? "\n" : " ");
  return body;
}

std::string chunkedOf(const std::string& body) {
  std::string out;
  // Pieces of 7000 bytes, each headed by its size in hexadecimal: 7000 is written "1b58". substr
  // shortens the last piece to what is left, and its size is taken from the piece itself.
  for (std::size_t at = 0; at < body.size(); at += 7000) {
    const std::string piece = body.substr(at, 7000);
    char size[16];
    std::snprintf(size, sizeof size, "%zx", piece.size());
    out += std::string(size) + "\r\n" + piece + "\r\n";
  }
  // The chunk of size 0 and the empty line after it mark the end of the body.
  return out + "0\r\n\r\n";
}

TEST(Exchange, LargeBodiesArriveWhole) {
  const std::string body = bigBody();
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n";
  TempDir dir;
  // The first two answers state where the body ends. The last two give neither a length nor
  // chunks, so their bodies run until the connection is closed.
  TestService service({
      "/length=file:" +
          dir.write("length.raw", head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body),
      "/chunked=file:" + dir.write("chunked.raw", head + "Transfer-Encoding: chunked\r\n\r\n" + chunkedOf(body)),
      "/close=file:" + dir.write("close.raw", head + "\r\n" + body),
      "/gzip=file:" + dir.write("gzip.raw", head + "Content-Encoding: gzip\r\n\r\n" + test::gzipMember(body)),
  });
  // The default options apply, so the built-in body limit has to admit a little over 3 MiB,
  // received or decoded.
  for (const char* path : {"/length", "/chunked", "/close", "/gzip"}) {
    const Outcome got = fetchDefault(service.url(path));
    EXPECT_TRUE(got.ok) << path << ": " << got.text.substr(0, 200);
    // Compared inside EXPECT_TRUE so that a mismatch reports the two sizes instead of printing
    // megabytes of text.
    EXPECT_TRUE(got.text == body) << path << ": " << got.text.size() << " bytes instead of " << body.size();
  }
}

TEST(Exchange, ParallelFetchesShareTheClientAndPools) {
  TempDir dir;
  TestService service(
      {"/=file:" + dir.write("ok.raw", kOk),
       "/html=file:" +
           dir.write("html.raw", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 2\r\n\r\nhi")});
  std::vector<std::thread> tasks;
  // One slot per thread, made before the threads start. Each thread appends only to its own slot
  // and the outer vector is not resized, so no lock is needed.
  std::vector<std::vector<Outcome>> got(4);
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    tasks.emplace_back([&, t] {
      // The parity of t + i picks the path: at step 0, threads 0 and 2 ask for "/" and threads 1
      // and 3 for "/html". Neighbours want different answers at the same step, so an answer handed
      // to the wrong fetch would show.
      for (int i = 0; i < 5; ++i) got[t].push_back(fetchDefault(service.url((t + i) % 2 ? "/html" : "/")));
    });
  }
  // Joining comes before the results are read and before the service and directory go out of
  // scope.
  for (std::thread& task : tasks) task.join();
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 5; ++i) {
      // Uses the same parity as the requests, so the two expressions must be changed together.
      const Outcome want =
          (t + i) % 2 ? Outcome{false, "ERR: Unexpected content type text/html\n"} : Outcome{true, "192.0.2.7\n"};
      EXPECT_EQ(got[t][i], want) << "task " << t << " fetch " << i;
    }
  }
}

}  // namespace
}  // namespace morvik::https
