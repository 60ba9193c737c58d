#include "https/https_client.h"

#include <openssl/err.h>

#include <algorithm>

#include "https/answer_reader.h"
#include "net/https_url.h"
#include "net/tcp_connect.h"
#include "tls/openssl_config.h"
#include "tls/openssl_error.h"
#include "tls/tls_connection.h"
#include "tls/tls_settings.h"
#include "trust/chain_rules.h"
#include "trust/trust_store.h"

namespace morvik::https {

namespace {

std::string requestFor(const net::HttpsUrl& url) {
  std::string request;
  request.reserve(64 + url.path.size() + url.host.size());
  request.append("GET ").append(url.path).append(" HTTP/1.1\r\n");
  request.append("User-Agent: ").append(kProductToken).append("\r\n");
  request.append("Host: ").append(url.host).append("\r\n");
  request.append("\r\n");
  return request;
}

// One attempt on a connection that stands: handshake, request, answer.
bool attemptOnce(tls::TlsConnection& connection, const std::string& request, Answer& answer, std::size_t maxBody,
                 std::string& error) {
  return connection.handshake(error) == tls::IoStatus::ok && sendRequest(connection, request, error) &&
         readAnswer(connection, answer, error, maxBody);
}

}  // namespace

HttpsClient& HttpsClient::shared() {
  static HttpsClient* const client = new HttpsClient();  // never deleted
  return *client;
}

void HttpsClient::prepare() { tls::beginOpenSsl(); }

HttpsClient::HttpsClient() {
  // OpenSSL and its configuration first: the configuration's TLS settings
  // are applied when the context is made, and ours after them.
  tls::OwnTlsSettings own;
  if (!tls::startOpenSsl(setupError_, own)) return;
  ERR_clear_error();
  ctx_.reset(SSL_CTX_new(TLS_client_method()));
  if (!ctx_) {
    setupError_ = "tls: cannot set up the client: " + tls::lastOpenSslError();
    return;
  }
  // TLS 1.2 and 1.3, narrowed by the configuration, never widened.
  tls::narrowToOwnSettings(ctx_.get(), own);
  // No renegotiation and no session tickets: one exchange per connection
  // has no use for them. A TCP close without the closure alert is never
  // taken for the end of an answer, whatever the configuration says.
  SSL_CTX_set_options(ctx_.get(), SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET);
  SSL_CTX_clear_options(ctx_.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_session_cache_mode(ctx_.get(), SSL_SESS_CACHE_OFF);
  // The peer verified in OpenSSL's strict mode, its host against every
  // issuing CA's name constraints (trust/chain_rules.h).
  if (!trust::setUpChainChecks(ctx_.get(), setupError_)) {
    ctx_.reset();
    return;
  }
  if (!trust::loadTrustStore(ctx_.get(), setupError_)) ctx_.reset();  // never an exchange without trust
  ERR_clear_error();
}

bool HttpsClient::exchange(std::string_view url, Answer& answer, std::string& error, const ExchangeOptions& options) {
  answer.clear();
  const std::optional<net::HttpsUrl> target = net::parseHttpsUrl(url, error);
  if (!target) return false;
  if (!ctx_) {
    error = setupError_;
    return false;
  }
  const std::string request = requestFor(*target);
  const int attempts = std::max(1, options.attempts);
  for (int attempt = 1;; ++attempt) {
    const std::vector<sockaddr_in> addresses = net::lookupIPv4(target->host, target->port, error, options.lookup);
    if (addresses.empty()) return false;
    const net::Clock::time_point start = net::Clock::now();
    common::UniqueFd fd = net::connectWithin(addresses, start + options.connectBudget, error);
    if (!fd) return false;
    tls::TlsConnection connection(std::move(fd), ctx_.get(), target->host,
                                  {options.ioTimeout, start + options.attemptLimit});
    if (attemptOnce(connection, request, answer, options.maxBodyBytes, error)) {
      connection.closeQuietly();
      return true;
    }
    answer.clear();
    if (attempt >= attempts) return false;
  }
}

}  // namespace morvik::https
