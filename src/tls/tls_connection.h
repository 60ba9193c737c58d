// One TLS client connection over a connected non-blocking socket, for one
// exchange. Every step that can wait (the handshake, each write, each read)
// takes a time limit and is driven by poll, so a peer that stalls ends the
// step with IoStatus::timedOut instead of blocking the caller; limitTo sets a
// deadline that no step passes: it is checked on every pass through a step's
// loop and on every read and write of the socket (socket_bio.h), so no stream
// of records that carry no data can outlast it. Renegotiation is refused and
// a peer that sends more than kMaxHandshakeMessages handshake messages fails
// the step with "too many handshake messages".
//
// Reads report how they ended, because the exchange treats them differently:
// the peer's closure alert (closed), the end of the TCP connection without
// one (eof), a reset by the peer, a timeout, or any other failure. Every
// status but ok comes with its one-line text.
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "common/unique_fd.h"
#include "tls/socket_bio.h"
#include "tls/socket_wait.h"

namespace morvik::tls {

enum class IoStatus { ok, closed, eof, reset, timedOut, failed };

inline constexpr std::string_view kTooManyHandshakeMessages = "too many handshake messages";

class TlsConnection {
 public:
  // Takes over fd. A host name goes into SNI and is matched against the
  // certificate's names; a dotted IPv4 address is matched against its IP
  // addresses and sent without SNI, which carries names only.
  TlsConnection(common::UniqueFd fd, SSL_CTX* ctx, const std::string& host);
  TlsConnection(const TlsConnection&) = delete;
  TlsConnection& operator=(const TlsConnection&) = delete;

  // The whole handshake within limit. On failure error is the TLS layer's
  // one-line text (the certificate check's reason when that failed).
  IoStatus handshake(std::chrono::milliseconds limit, std::string& error);

  // Sends all of bytes; each wait for the socket within limit.
  IoStatus writeAll(std::string_view bytes, std::chrono::milliseconds limit, std::string& error);

  // Appends the next bytes that arrive to out, waiting at most limit.
  IoStatus readSome(std::string& out, std::chrono::milliseconds limit, std::string& error);

  // Sends close_notify without waiting; only after a clean exchange.
  void closeQuietly();

  // No step goes past deadline: each limit above is cut short to it, and a
  // step that meets it times out.
  void limitTo(Clock::time_point deadline) {
    deadline_ = deadline;
    state_.deadline = deadline;
  }

 private:
  struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
  };

  IoStatus failure(int sslError, const char* step, std::string& error);
  // True, with error set to the timeout text, once the deadline has passed.
  bool pastDeadline(std::string& error);
  // Waits for events until until; false with error set when the wait timed
  // out (state_.timedOut) or failed.
  bool waitOn(short events, Clock::time_point until, const char* step, std::string& error);
  Clock::time_point waitDeadline(std::chrono::milliseconds limit) const;

  // Members are destroyed in reverse order: ssl_ (and the BIO it owns, which
  // points at state_ and fd_) goes first, then state_, then the socket. Keep
  // this order.
  common::UniqueFd fd_;
  SocketState state_;
  std::unique_ptr<SSL, SslFree> ssl_;
  std::string setupError_;
  Clock::time_point deadline_ = Clock::time_point::max();
};

}  // namespace morvik::tls
