// One TLS client connection over a connected non-blocking socket, for one
// attempt. Every step that can wait (the handshake, each write, each read)
// is driven by poll under the connection's limits, so a peer that stalls
// ends the step with IoStatus::timedOut instead of blocking the caller: the
// handshake's waits together, each wait of a write, and the waits of one
// readSome together take at most ConnectionLimits::wait, and none goes past
// ConnectionLimits::deadline. That deadline is held once, in the socket
// BIO's state (socket_bio.h): it is checked on every pass through a step's
// loop and on every read and write of the socket, so no stream of records
// that carry no data can outlast it. Renegotiation is refused and a peer
// that sends more than kMaxHandshakeMessages handshake messages fails the
// step with "too many handshake messages".
//
// Each step reports how it ended, because the exchange treats reads
// differently: the peer's closure alert (closed), the end of the TCP
// connection without one (eof), a reset by the peer, a timeout, or any other
// failure. Every status but ok comes with its one-line text: kTimedOut for a
// timeout, else "tls: STEP: ..." (the certificate check's own text when it
// refused the peer). A handshake reports only ok, timedOut or failed.
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/unique_fd.h"
#include "net/socket_wait.h"
#include "tls/socket_bio.h"

namespace morvik::tls {

enum class IoStatus : std::uint8_t { ok, closed, eof, reset, timedOut, failed };

inline constexpr std::string_view kTimedOut = "timeout";
inline constexpr std::string_view kTooManyHandshakeMessages = "too many handshake messages";

struct ConnectionLimits {
  std::chrono::milliseconds wait;                                   // the waits of one step (see above)
  net::Clock::time_point deadline = net::Clock::time_point::max();  // the attempt's end
};

class TlsConnection {
 public:
  // Takes over fd. A host name goes into SNI and is matched against the
  // certificate's names; a dotted IPv4 address is matched against its IP
  // addresses and sent without SNI, which carries names only. A failure to
  // set the connection up is reported by its first step.
  TlsConnection(common::UniqueFd fd, SSL_CTX* ctx, const std::string& host, const ConnectionLimits& limits);
  TlsConnection(const TlsConnection&) = delete;
  TlsConnection& operator=(const TlsConnection&) = delete;

  // The whole handshake.
  IoStatus handshake(std::string& error);

  // Sends all of bytes.
  IoStatus writeAll(std::string_view bytes, std::string& error);

  // Appends the next bytes that arrive (one TLS record at most) to out.
  IoStatus readSome(std::string& out, std::string& error);

  // Sends close_notify without waiting; only after a clean exchange.
  void closeQuietly();

 private:
  struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
  };
  // Whether the wait limit holds the waits of a step together or each.
  enum class Waits : std::uint8_t { together, each };

  // Calls call (an SSL_* call: 1 on success) until it succeeds, waiting for
  // the socket whenever OpenSSL asks for it, within the limits; a failure is
  // reported for step.
  template <typename Call>
  IoStatus drive(const char* step, Waits waits, Call call, std::string& error);
  // The status and text of an SSL_* call on step that failed with sslError.
  IoStatus failure(int sslError, const char* step, std::string& error);
  // Notes the timeout and reports it: IoStatus::timedOut with kTimedOut.
  IoStatus timedOut(std::string& error);
  // The end of a wait that starts now: wait_ from now, the deadline at most.
  net::Clock::time_point waitEnd() const;

  // Members are destroyed in reverse order: ssl_ (and the BIO it owns, which
  // points at state_ and fd_) goes first, then state_, then the socket. Keep
  // this order.
  common::UniqueFd fd_;
  SocketState state_;
  std::unique_ptr<SSL, SslFree> ssl_;
  std::string setupError_;
  std::chrono::milliseconds wait_;
};

}  // namespace morvik::tls
