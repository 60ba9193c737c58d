#include "tls/tls_connection.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>

#include <cerrno>
#include <cstring>

#include "common/text.h"
#include "net/https_url.h"
#include "tls/openssl_error.h"

namespace morvik::tls {

namespace {

// The poll events that an SSL_ERROR_WANT_READ or SSL_ERROR_WANT_WRITE asks
// for; 0 for any other error, which ends the operation.
short eventsWanted(int sslError) {
  if (sslError == SSL_ERROR_WANT_READ) return POLLIN;
  if (sslError == SSL_ERROR_WANT_WRITE) return POLLOUT;
  return 0;
}

// "tls: STEP: WHAT", the text of a step that failed.
std::string stepText(const char* step, const std::string& what) { return std::string("tls: ") + step + ": " + what; }

// Counts the handshake messages the peer sends (socket_bio.h bounds them).
void countMessage(int writeP, int, int contentType, const void*, std::size_t, SSL*, void* arg) {
  if (writeP == 0 && contentType == SSL3_RT_HANDSHAKE) ++static_cast<SocketState*>(arg)->handshakeMessages;
}

// True when the last failure was the peer ending the TCP connection without
// the closure alert.
bool unexpectedEof(int sslError, const SocketState& state) {
  if (state.eof) return true;
  if (sslError == SSL_ERROR_SYSCALL && state.lastErrno == 0 && ERR_peek_error() == 0) return true;
  const unsigned long code = ERR_peek_last_error();
  return ERR_GET_LIB(code) == ERR_LIB_SSL && ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
}

}  // namespace

TlsConnection::TlsConnection(common::UniqueFd fd, SSL_CTX* ctx, const std::string& host, const ConnectionLimits& limits)
    : fd_(std::move(fd)), wait_(limits.wait) {
  state_.fd = fd_.get();
  state_.deadline = limits.deadline;
  ERR_clear_error();
  ssl_.reset(SSL_new(ctx));
  if (!ssl_) {
    setupError_ = "tls: cannot set up the connection: " + lastOpenSslReason();
    return;
  }
  BIO* bio = newSocketBio(state_, setupError_);
  if (bio == nullptr) {
    ssl_.reset();
    return;
  }
  SSL_set_bio(ssl_.get(), bio, bio);  // the SSL object now owns the BIO
  bool named = false;
  if (net::isIPv4Literal(host)) {
    named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_.get()), host.c_str()) == 1;
  } else {
    // OpenSSL's host check against the subjectAltName names only (never the
    // subject's common name), with wildcards only as a whole left-most label.
    SSL_set_hostflags(ssl_.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    named = SSL_set_tlsext_host_name(ssl_.get(), host.c_str()) == 1 && SSL_set1_host(ssl_.get(), host.c_str()) == 1;
  }
  if (!named) {
    setupError_ = "tls: cannot set the server name: " + lastOpenSslReason();
    ssl_.reset();
    return;
  }
  SSL_set_msg_callback(ssl_.get(), countMessage);
  SSL_set_msg_callback_arg(ssl_.get(), &state_);
  // Each record without data ends the call, so the loops below see it.
  SSL_clear_mode(ssl_.get(), SSL_MODE_AUTO_RETRY);
  SSL_set_connect_state(ssl_.get());
}

IoStatus TlsConnection::timedOut(std::string& error) {
  state_.timedOut = true;
  error = kTimedOut;
  return IoStatus::timedOut;
}

IoStatus TlsConnection::failure(int sslError, const char* step, std::string& error) {
  if (state_.timedOut) return timedOut(error);
  if (state_.flooded) {
    error = stepText(step, std::string(kTooManyHandshakeMessages));
    return IoStatus::failed;
  }
  const long verify = SSL_get_verify_result(ssl_.get());
  if (verify != X509_V_OK) {
    error = std::string("tls: failed to verify certificate: ") + X509_verify_cert_error_string(verify);
    return IoStatus::failed;
  }
  if (state_.lastErrno == ECONNRESET) {
    error = stepText(step, "connection reset by peer");
    return IoStatus::reset;
  }
  // The end of the TCP stream comes first: OpenSSL asks for it only when
  // no closure alert came before it, whatever its options say.
  if (unexpectedEof(sslError, state_)) {
    error = stepText(step, "connection closed by peer");
    return IoStatus::eof;
  }
  if (sslError == SSL_ERROR_ZERO_RETURN) {
    error = stepText(step, "connection closed by peer");
    return IoStatus::closed;
  }
  std::string reason = lastOpenSslReason();
  if (reason.empty() && state_.lastErrno != 0) reason = common::errnoText(state_.lastErrno);
  if (reason.empty()) reason = "failed (TLS error " + std::to_string(sslError) + ")";
  error = stepText(step, reason);
  return IoStatus::failed;
}

net::Clock::time_point TlsConnection::waitEnd() const {
  const net::Clock::time_point now = net::Clock::now();
  return state_.deadline - now < wait_ ? state_.deadline : now + wait_;
}

template <typename Call>
IoStatus TlsConnection::drive(const char* step, Waits waits, Call call, std::string& error) {
  if (!ssl_) {
    error = setupError_;
    return IoStatus::failed;
  }
  net::Clock::time_point until = waitEnd();
  for (;;) {
    if (net::Clock::now() >= state_.deadline) return timedOut(error);
    ERR_clear_error();
    const int rc = call();
    if (rc == 1) return IoStatus::ok;
    const int e = SSL_get_error(ssl_.get(), rc);
    const short events = eventsWanted(e);
    if (events == 0) return failure(e, step, error);
    if (waits == Waits::each) until = waitEnd();
    std::string waitError;
    switch (net::waitFor(fd_.get(), events, until, waitError)) {
      case net::WaitResult::ready: continue;
      case net::WaitResult::timedOut: return timedOut(error);
      case net::WaitResult::failed: error = stepText(step, waitError); return IoStatus::failed;
    }
  }
}

IoStatus TlsConnection::handshake(std::string& error) {
  const IoStatus status = drive(
      "handshake", Waits::together, [this] { return SSL_do_handshake(ssl_.get()); }, error);
  // A close or reset during the handshake is a handshake failure like any
  // other: the text says what happened.
  return status == IoStatus::ok || status == IoStatus::timedOut ? status : IoStatus::failed;
}

IoStatus TlsConnection::writeAll(std::string_view bytes, std::string& error) {
  IoStatus status = IoStatus::ok;
  while (status == IoStatus::ok && !bytes.empty()) {
    status = drive(
        "write", Waits::each,
        [&] {
          std::size_t written = 0;
          const int rc = SSL_write_ex(ssl_.get(), bytes.data(), bytes.size(), &written);
          if (rc == 1) bytes.remove_prefix(written);
          return rc;
        },
        error);
  }
  return status;
}

IoStatus TlsConnection::readSome(std::string& out, std::string& error) {
  char buf[16384];  // one TLS record at most
  return drive(
      "read", Waits::together,
      [&] {
        std::size_t got = 0;
        const int rc = SSL_read_ex(ssl_.get(), buf, sizeof buf, &got);
        if (rc == 1) out.append(buf, got);
        return rc;
      },
      error);
}

void TlsConnection::closeQuietly() {
  if (!ssl_ || state_.eof || state_.lastErrno != 0) return;
  ERR_clear_error();
  SSL_shutdown(ssl_.get());
  ERR_clear_error();
}

}  // namespace morvik::tls
