// The socket BIO's handling of a vanished peer and its limits, and the TLS
// connection over a peer that has gone away.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "common/unique_fd.h"
#include "tls/socket_bio.h"
#include "tls/tls_connection.h"

namespace morvik::tls {
namespace {

// --- a peer that has gone away ---------------------------------------------

bool sigpipeIsDefault() {
  struct sigaction current {};
  ::sigaction(SIGPIPE, nullptr, &current);
  return current.sa_handler == SIG_DFL;
}

TEST(SocketBio, WriteToClosedPeerFailsWithoutSignal) {
  ASSERT_TRUE(sigpipeIsDefault()) << "the test needs the default SIGPIPE action";
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair), 0);
  common::UniqueFd ours(pair[0]);
  ::close(pair[1]);

  SocketState state;
  state.fd = ours.get();
  std::string error;
  BIO* bio = newSocketBio(state, error);
  ASSERT_NE(bio, nullptr);
  EXPECT_EQ(BIO_write(bio, "GET", 3), -1);  // a SIGPIPE would end the test process here
  EXPECT_EQ(state.lastErrno, EPIPE);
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
  ASSERT_EQ(::write(theirs.get(), "abcd", 4), 4);
  for (const bool late : {true, false}) {
    SCOPED_TRACE(late ? "past the deadline" : "past the message bound");
    SocketState state;
    state.fd = ours.get();
    if (late) {
      state.deadline = net::Clock::now() - std::chrono::milliseconds(1);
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
    TlsConnection connection{common::UniqueFd(pair[0]), ctx, "localhost", {std::chrono::milliseconds(2000)}};
    std::string error;
    EXPECT_EQ(connection.handshake(error), IoStatus::failed);
    EXPECT_EQ(error, "tls: handshake: broken pipe");
  }
  SSL_CTX_free(ctx);
}

}  // namespace
}  // namespace morvik::tls
