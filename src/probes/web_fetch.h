// The web fetch that both probes share: one HTTPS GET through the
// process-wide client, then the tests of the answer (status, content type)
// and the gzip decoding of its body.
//
// A WebFetch takes a request and a response object from their process-wide
// pools when made, and gives them back, cleared, when destroyed: the response
// first, then the request. A probe keeps it alive until after its last send,
// so what it hands over is always its own copy.
#pragma once

#include <string>
#include <string_view>

#include "https/https_client.h"
#include "probes/fetch_objects.h"

namespace morvik::probes {

// Makes what every fetch shares and needs no network for: OpenSSL, the
// system's configuration, the trust store and the TLS context (the
// process-wide client, https/https_client.h), and keeps their failure text
// for the first fetch to report. A fetch that starts while this runs on
// another task waits for it; one that starts without it makes them itself.
// Never throws.
void prepareWebFetch() noexcept;

// The content type of an answer without a (non-empty) Content-Type.
inline constexpr std::string_view kDefaultContentType = "text/plain; charset=utf-8";

struct FetchResult {
  bool ok = false;        // true: text is the body; false: a failure text
  std::string_view text;  // "ERR: ...\n" on failure; valid while the WebFetch lives
};

// The probes' failure text when memory ran out: "ERR: cannot allocate
// memory\n", or a shorter text that needs no allocation when even that
// cannot be had. Never throws.
std::string outOfMemoryText() noexcept;

class WebFetch {
 public:
  WebFetch();
  ~WebFetch();
  WebFetch(const WebFetch&) = delete;
  WebFetch& operator=(const WebFetch&) = delete;

  // url has the form https://HOST[:PORT]/PATH. The options hold the
  // exchange's time limits, attempts and resolver; the defaults are the
  // tool's own.
  FetchResult run(std::string_view url, std::string_view contentTypePrefix, const https::ExchangeOptions& options = {});

  // Clears the answer now (a large body's buffers are released), ending the
  // last result's text; the objects themselves still go back to their pools
  // only when this is destroyed.
  void dropAnswer();

 private:
  FetchResult failed(std::string text);

  Request* request_;
  Response* response_;
};

}  // namespace morvik::probes
