// The tests of the answer run in a fixed order, the first failing one
// deciding the outcome: the exchange itself, the status (0 counting as 200), the content type
// (byte-wise prefix from the first byte, with a default for a missing or
// empty header), and last the gzip decoding: a body that does not decode
// becomes the empty body, and only one that decodes to more than the body
// limit fails the fetch.
#include "probes/web_fetch.h"

#include "common/text.h"
#include "http/gzip.h"

namespace morvik::probes {

std::string outOfMemoryText() noexcept {
  try {
    return "ERR: cannot allocate memory\n";
  } catch (...) {
    return "ERR: no memory\n";  // fits in the string itself: nothing to allocate
  }
}

void prepareWebFetch() noexcept {
  try {
    (void)https::HttpsClient::shared();
  } catch (...) {  // NOLINT(bugprone-empty-catch): the first fetch tries again and reports it
    // Out of memory: the first fetch tries again and reports it.
  }
}

WebFetch::WebFetch() : request_(requestPool().take()), response_(responsePool().take()) {}

WebFetch::~WebFetch() {
  responsePool().giveBack(response_);
  requestPool().giveBack(request_);
}

void WebFetch::dropAnswer() { response_->clear(); }

FetchResult WebFetch::failed(std::string text) {
  response_->failure = std::move(text);
  return FetchResult{false, response_->failure};
}

FetchResult WebFetch::run(std::string_view url, std::string_view contentTypePrefix,
                          const https::ExchangeOptions& options) {
  Request& request = *request_;
  Response& response = *response_;
  request.uri.assign(url);
  std::string error;
  https::Answer& answer = response.answer;
  if (!https::HttpsClient::shared().exchange(request.uri, answer, error, options)) {
    return failed("ERR: " + error + "\n");
  }

  const int status = answer.head.status == 0 ? 200 : answer.head.status;
  if (status != 200) return failed("ERR: Status code " + std::to_string(status) + "\n");

  const std::optional<std::string>& type = answer.head.contentType;
  const std::string_view contentType = type && !type->empty() ? std::string_view(*type) : kDefaultContentType;
  if (!contentType.starts_with(contentTypePrefix)) {
    return failed("ERR: Unexpected content type " + std::string(contentType) + "\n");
  }

  const std::optional<std::string>& coding = answer.head.contentEncoding;
  if (coding && common::equalsNoCase(*coding, "gzip")) {
    const http::GunzipStatus decoded = http::gunzipAtMost(answer.body, response.decoded, options.maxBodyBytes);
    if (decoded == http::GunzipStatus::tooLarge) {
      return failed("ERR: decoded body larger than " + std::to_string(options.maxBodyBytes) + " bytes\n");
    }
    return FetchResult{true, response.decoded};  // empty when the body did not decode
  }
  return FetchResult{true, answer.body};
}

}  // namespace morvik::probes
