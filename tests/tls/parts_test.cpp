// The pieces under the exchange, on their own: the URL form, the choice of
// IPv4 addresses, the socket BIO's handling of a vanished peer and its
// limits, and the check for a hashed certificate directory.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "fake_addresses.h"
#include "support/temp_dir.h"
#include "support/test_service.h"
#include "tls/address_lookup.h"
#include "tls/https_url.h"
#include "tls/socket_bio.h"
#include "tls/tls_connection.h"
#include "tls/trust_store.h"

namespace morvik::tls {
namespace {

// --- URL -------------------------------------------------------------------

struct UrlCase {
  const char* url;
  std::optional<HttpsUrl> want;
};

TEST(HttpsUrl, AcceptsOnlyTheOneForm) {
  // The accepted forms show what is normalised: the host is put in lower case, a missing port
  // becomes 443, and the path is kept as written, %20 included. The edges of the port range are 1
  // and 65535 against the refused 0 and 65536. Case is ignored in the host but not in the scheme,
  // so HTTPS in capitals is refused.
  const std::vector<UrlCase> cases = {
      {"https://icanhazip.com/", HttpsUrl{"icanhazip.com", 443, "/"}},
      {"https://Example.COM/json/", HttpsUrl{"example.com", 443, "/json/"}},
      {"https://localhost:47631/", HttpsUrl{"localhost", 47631, "/"}},
      {"https://127.0.0.1:1/a/b", HttpsUrl{"127.0.0.1", 1, "/a/b"}},
      {"https://h:65535/", HttpsUrl{"h", 65535, "/"}},
      {"https://a-b.c/~x_y.z!$&'()*+,;=:@%20", HttpsUrl{"a-b.c", 443, "/~x_y.z!$&'()*+,;=:@%20"}},
      {"http://example.com/", std::nullopt},
      {"HTTPS://example.com/", std::nullopt},
      {"https://example.com", std::nullopt},
      {"https:///", std::nullopt},
      {"https://:443/", std::nullopt},
      {"https://example.com:/", std::nullopt},
      {"https://example.com:0/", std::nullopt},
      {"https://example.com:65536/", std::nullopt},
      {"https://example.com:123456/", std::nullopt},
      {"https://example.com:44a/", std::nullopt},
      {"https://user@example.com/", std::nullopt},
      {"https://[::1]/", std::nullopt},
      {"https://-example.com/", std::nullopt},
      {"https://example.com./", std::nullopt},
      {"https://example.com/?q=1", std::nullopt},
      {"https://example.com/#top", std::nullopt},
      {"https://example.com/a b", std::nullopt},
      {"https://example.com/a\r\nX: y", std::nullopt},
      {"https://exa_mple.com/", std::nullopt},
  };
  for (const UrlCase& c : cases) {
    std::string error;
    const std::optional<HttpsUrl> got = parseHttpsUrl(c.url, error);
    // An ASSERT, because the checks below read c.want: past the continue, got is set, and this
    // line makes sure that want is too.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.url;
    // One text stands for every refusal, and a success must leave error empty.
    EXPECT_EQ(error, got ? "" : kUnsupportedUrl) << c.url;
    if (!got) continue;
    EXPECT_EQ(got->host, c.want->host) << c.url;
    EXPECT_EQ(got->port, c.want->port) << c.url;
    EXPECT_EQ(got->path, c.want->path) << c.url;
  }
}

// --- IPv4 addresses --------------------------------------------------------

std::vector<std::string> kept(const std::vector<std::string>& answer) {
  addrinfo* list = test::makeAddressList(answer);
  std::vector<std::string> out;
  // The port goes in as a plain number and must come out in network byte order, which the ntohs
  // below undoes.
  for (const sockaddr_in& a : keepIPv4(list, 8443)) {
    char text[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    EXPECT_EQ(ntohs(a.sin_port), 8443);
    out.emplace_back(text);
  }
  // out holds texts made in the loop, so nothing returned points into the list once it is freed.
  test::freeAddressList(list);
  return out;
}

TEST(KeepIPv4, KeepsIPv4AndMappedAddressesInOrder) {
  using V = std::vector<std::string>;
  EXPECT_EQ(kept({}), V{});
  EXPECT_EQ(kept({"::1", "2001:db8::1"}), V{});
  EXPECT_EQ(kept({"::1", "192.0.2.1", "2001:db8::1", "192.0.2.2"}), (V{"192.0.2.1", "192.0.2.2"}));
  EXPECT_EQ(kept({"::ffff:192.0.2.9", "::1"}), V{"192.0.2.9"});
  // The mapped form of an address already kept counts as a repeat, so three entries leave one.
  EXPECT_EQ(kept({"192.0.2.1", "::ffff:192.0.2.1", "192.0.2.1"}), V{"192.0.2.1"});
  EXPECT_EQ(kept({"::192.0.2.1"}), V{});  // IPv4-compatible, not mapped
}

// --- a peer that has gone away ---------------------------------------------

bool sigpipeIsDefault() {
  struct sigaction current {};
  ::sigaction(SIGPIPE, nullptr, &current);
  return current.sa_handler == SIG_DFL;
}

TEST(SocketBio, WriteToClosedPeerFailsWithoutSignal) {
  // With SIGPIPE ignored, the write would return EPIPE whatever the BIO did, and the test would
  // prove nothing.
  ASSERT_TRUE(sigpipeIsDefault()) << "the test needs the default SIGPIPE action";
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair), 0);
  common::UniqueFd ours(pair[0]);
  ::close(pair[1]);

  SocketState state;
  // A bare number: ours keeps the ownership and closes the descriptor at the end of the test.
  state.fd = ours.get();
  std::string error;
  // The BIO reports back through state, so state has to live until BIO_free.
  BIO* bio = newSocketBio(state, error);
  ASSERT_NE(bio, nullptr);
  EXPECT_EQ(BIO_write(bio, "GET", 3), -1);  // a SIGPIPE would end the test process here
  EXPECT_EQ(state.lastErrno, EPIPE);
  // A retry flag would make OpenSSL treat the dead connection as merely not ready.
  EXPECT_FALSE(BIO_should_retry(bio));
  BIO_free(bio);
}

TEST(SocketBio, ReadsReportTheOrderlyClose) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair), 0);
  common::UniqueFd ours(pair[0]);
  common::UniqueFd theirs(pair[1]);
  SocketState state;
  state.fd = ours.get();
  std::string error;
  BIO* bio = newSocketBio(state, error);
  ASSERT_NE(bio, nullptr);
  char buf[8];
  // The sockets do not block, so an empty one gives -1 with the read-retry flag, in contrast to
  // the 0 after the close further down.
  EXPECT_EQ(BIO_read(bio, buf, sizeof buf), -1);
  EXPECT_TRUE(BIO_should_read(bio));  // nothing yet: try again later
  ASSERT_EQ(::write(theirs.get(), "ab", 2), 2);
  EXPECT_EQ(BIO_read(bio, buf, sizeof buf), 2);
  theirs.reset();
  EXPECT_EQ(BIO_read(bio, buf, sizeof buf), 0);
  EXPECT_TRUE(state.eof);
  EXPECT_EQ(BIO_eof(bio), 1);
  BIO_free(bio);
}

// OpenSSL may take record after record inside one call; the BIO refuses
// every read and write once the deadline has passed or the peer has sent too
// many handshake messages, without a retry, however many bytes are waiting.
TEST(SocketBio, RefusesPastItsLimits) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair), 0);
  common::UniqueFd ours(pair[0]);
  common::UniqueFd theirs(pair[1]);
  // One write serves both rounds: each is refused before it reads, so the four bytes are still
  // waiting in the second.
  ASSERT_EQ(::write(theirs.get(), "abcd", 4), 4);
  for (const bool late : {true, false}) {
    SCOPED_TRACE(late ? "past the deadline" : "past the message bound");
    // Fresh in each round, so that a flag set in the first cannot show up in the second.
    SocketState state;
    state.fd = ours.get();
    if (late) {
      state.deadline = Clock::now() - std::chrono::milliseconds(1);
    } else {
      state.handshakeMessages = kMaxHandshakeMessages + 1;
    }
    std::string error;
    BIO* bio = newSocketBio(state, error);
    ASSERT_NE(bio, nullptr);
    char buf[8];
    EXPECT_EQ(BIO_read(bio, buf, sizeof buf), -1);
    EXPECT_FALSE(BIO_should_retry(bio));
    EXPECT_EQ(BIO_write(bio, "GET", 3), -1);
    EXPECT_FALSE(BIO_should_retry(bio));
    EXPECT_EQ(state.timedOut, late);
    EXPECT_EQ(state.flooded, !late);
    BIO_free(bio);
  }
}

TEST(TlsConnection, HandshakeWithClosedPeerFailsWithoutSignal) {
  ASSERT_TRUE(sigpipeIsDefault()) << "the test needs the default SIGPIPE action";
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair), 0);
  ::close(pair[1]);
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  ASSERT_NE(ctx, nullptr);
  {
    // The inner block destroys the connection before the test gives up its context below.
    TlsConnection connection{common::UniqueFd(pair[0]), ctx, "localhost"};
    std::string error;
    // The peer is closed from the start, so the first write of the handshake fails and the 2000 ms
    // are not waited out.
    EXPECT_EQ(connection.handshake(std::chrono::milliseconds(2000), error), IoStatus::failed);
    // The text must give the socket's own EPIPE as the cause and not a general handshake error.
    EXPECT_EQ(error, "tls: handshake: broken pipe");
  }
  SSL_CTX_free(ctx);
}

// --- trust store -----------------------------------------------------------

TEST(HashedCertificates, AreRecognisedByNameAndContent) {
  const std::string ca = test::readFile(test::certsDir() + "/ca.pem");
  test::TempDir none;
  test::TempDir bundleOnly;
  bundleOnly.write("ca-certificates.crt", ca);
  bundleOnly.write("ABCDEF01.0", ca);  // hashes are lower-case hex
  // The part after the dot must be digits alone; the next name fails by having seven hex digits in
  // place of eight.
  bundleOnly.write("abcdef01.0x", ca);
  bundleOnly.write("abcdef0.0", ca);
  test::TempDir hashed;
  hashed.write("ca.pem", "");
  // The number after the dot may have more than one digit. The empty ca.pem beside it has no
  // hashed name and does not spoil the result.
  hashed.write("3bde41ac.12", ca);
  test::TempDir notCertificates;  // hashed names, none a regular file holding a certificate
  notCertificates.write("3bde41ac.0", "");
  notCertificates.write("3bde41ac.1", "not PEM\n");
  // The path makes 3bde41ac.2 a folder, so the hashed name is there but the certificate lies one
  // level too deep.
  notCertificates.write("3bde41ac.2/ca.pem", ca);
  ASSERT_EQ(::symlink("/nonexistent/ca.pem", (notCertificates / "3bde41ac.3").c_str()), 0);
  // Nothing writes to it, so a check that opened it in blocking mode would hang here.
  ASSERT_EQ(::mkfifo((notCertificates / "3bde41ac.4").c_str(), 0644), 0);
  test::TempDir linked;
  linked.write("target/ca.pem", ca);
  // The target is relative to the folder that holds the link, so it leads to target/ca.pem inside
  // linked; a link to a regular certificate file counts.
  ASSERT_EQ(::symlink("target/ca.pem", (linked / "3bde41ac.0").c_str()), 0);

  EXPECT_FALSE(hasHashedCertificates(none.path().c_str()));
  EXPECT_FALSE(hasHashedCertificates(bundleOnly.path().c_str()));
  EXPECT_TRUE(hasHashedCertificates(hashed.path().c_str()));
  EXPECT_FALSE(hasHashedCertificates(notCertificates.path().c_str()));
  EXPECT_TRUE(hasHashedCertificates(linked.path().c_str()));
  // A directory that does not exist counts as one without certificates.
  EXPECT_FALSE(hasHashedCertificates((none.path() + "/missing").c_str()));
}

// A directory whose entries cannot be read says so (on a 32-bit build
// without 64-bit file offsets readdir fails with EOVERFLOW on large
// filesystems); here readdir fails on a descriptor opened for its path only.
TEST(HashedCertificates, AFailedReadSaysSo) {
  test::TempDir hashed;
  hashed.write("3bde41ac.0", test::readFile(test::certsDir() + "/ca.pem"));
  // Reads on an O_PATH descriptor fail with EBADF, whose text the error below must carry.
  const int fd = ::open(hashed.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::string error;
  EXPECT_EQ(scanHashedDirectory(fd, hashed.path(), error), HashedScan::failed);
  EXPECT_EQ(error, "cannot read the directory: bad file descriptor");
  // The same directory read by path is populated, so the failure above lay in the descriptor and
  // not in the entries.
  EXPECT_EQ(scanHashedDirectory(hashed.path(), error), HashedScan::populated);
}

}  // namespace
}  // namespace morvik::tls
