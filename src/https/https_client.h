// The process-wide HTTPS client: single GET exchanges over TLS 1.2 or 1.3,
// one fresh connection per attempt, closed after it.
//
// An exchange resolves the host (IPv4 only), connects under a budget, runs
// the TLS handshake with the host name in SNI and in the certificate check,
// sends a fixed request and reads one answer through the framing parser. A
// failure once the connection stands (handshake, sending, reading) closes it
// and tries again on a new one, up to ExchangeOptions::attempts in all; the
// last attempt's failure is the one reported. Failures of the look-up or of
// the connect itself end the exchange at once. Each attempt has its own time
// limit (ExchangeOptions::attemptLimit) on top of the limit of each wait
// (ExchangeOptions::ioTimeout, tls/tls_connection.h), so an exchange ends
// within attempts * attemptLimit plus the name look-ups, whatever the peer
// does; a body over ExchangeOptions::maxBodyBytes fails the attempt, so an
// answer never holds more than that.
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "https/answer.h"
#include "net/address_lookup.h"

namespace morvik::https {

// The User-Agent sent with every request.
inline constexpr std::string_view kProductToken = "morvik/1.0";

struct ExchangeOptions {
  // Limit of the TLS handshake, of each wait to send the request, and of
  // each read of the answer.
  std::chrono::milliseconds ioTimeout{10'000};
  // Budget of the connect, over all addresses of the host.
  std::chrono::milliseconds connectBudget{3'000};
  // Limit of a whole attempt, from the start of the connect to the last byte
  // of the answer, so that a peer sending a byte now and then cannot keep an
  // attempt going; running out is a timeout like any other.
  std::chrono::milliseconds attemptLimit{30'000};
  int attempts = 5;
  std::size_t maxBodyBytes = kMaxBodyBytes;
  net::AddressLookup lookup;
};

class HttpsClient {
 public:
  // The client of the process, made on first use and never destroyed, so a
  // task still inside an exchange when the process ends is safe.
  static HttpsClient& shared();

  // Starts OpenSSL and its reading of the system's configuration without
  // waiting (tls::beginOpenSsl), so that the first exchange finds it read.
  // Optional; after the process has blocked the signals its threads must
  // not take.
  static void prepare();

  // GET url. On success fills answer and returns true; otherwise sets error
  // to a one-line description and returns false.
  bool exchange(std::string_view url, Answer& answer, std::string& error, const ExchangeOptions& options = {});

  HttpsClient(const HttpsClient&) = delete;
  HttpsClient& operator=(const HttpsClient&) = delete;

 private:
  HttpsClient();

  struct CtxFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
  };
  std::unique_ptr<SSL_CTX, CtxFree> ctx_;
  std::string setupError_;
};

}  // namespace morvik::https
