// The web fetch: one GET through the shared client, then the tests of the
// answer in a fixed order, the first failing one deciding the outcome:
// the exchange itself, the status (0 counting as 200), the content type
// (byte-wise prefix from the first byte, with a default for a missing or
// empty header), and last the gzip decoding, which never fails the fetch: a
// body that does not decode becomes the empty body.
#include "probes/web_fetch.h"

#include <string>

#include "probes/gzip.h"
#include "probes/web_fetch_internal.h"

namespace morvik {

namespace fetch {

namespace {

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

FetchResult failed(Response& response, std::string text) {
  response.failure = std::move(text);
  return FetchResult{false, response.failure};
}

}  // namespace

FetchResult webFetch(Request& request, Response& response, std::string_view url,
                     std::string_view contentTypePrefix, const ExchangeOptions& options) {
  request.uri.assign(url);
  std::string error;
  Answer& answer = response.answer;
  if (!HttpsClient::shared().exchange(request.uri, answer, error, options)) {
    return failed(response, "ERR: " + error + "\n");
  }

  const int status = answer.head.status == 0 ? 200 : answer.head.status;
  if (status != 200) return failed(response, "ERR: Status code " + std::to_string(status) + "\n");

  const std::optional<std::string>& type = answer.head.contentType;
  const std::string_view contentType = type && !type->empty() ? std::string_view(*type) : kDefaultContentType;
  if (!contentType.starts_with(contentTypePrefix)) {
    return failed(response, "ERR: Unexpected content type " + std::string(contentType) + "\n");
  }

  const std::optional<std::string>& coding = answer.head.contentEncoding;
  if (coding && equalsNoCase(*coding, "gzip")) {
    if (!gunzip(answer.body, response.decoded)) response.decoded.clear();
    return FetchResult{true, response.decoded};
  }
  return FetchResult{true, answer.body};
}

}  // namespace fetch

WebFetch::WebFetch()
    : request_(fetch::requestPool().take()), response_(fetch::responsePool().take()) {}

WebFetch::~WebFetch() {
  fetch::responsePool().giveBack(response_);
  fetch::requestPool().giveBack(request_);
}

FetchResult WebFetch::run(std::string_view url, std::string_view contentTypePrefix) {
  return fetch::webFetch(*request_, *response_, url, contentTypePrefix, fetch::ExchangeOptions{});
}

}  // namespace morvik
