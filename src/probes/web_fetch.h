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

namespace morvik {

namespace fetch {
struct Request;
struct Response;
}  // namespace fetch

struct FetchResult {
  bool ok = false;        // true: text is the body; false: a failure text
  std::string_view text;  // "ERR: ...\n" on failure; valid while the WebFetch lives
};

class WebFetch {
 public:
  WebFetch();
  ~WebFetch();
  WebFetch(const WebFetch&) = delete;
  WebFetch& operator=(const WebFetch&) = delete;

  // url has the form https://HOST[:PORT]/PATH.
  FetchResult run(std::string_view url, std::string_view contentTypePrefix);

 private:
  fetch::Request* request_;
  fetch::Response* response_;
};

}  // namespace morvik
