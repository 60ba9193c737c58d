/*
 * Chooses from a head's status and fields how its body is delimited.
 */
#include "probes/http_framing.h"

namespace morvik::http {

HeadParse parseHead(std::string_view) { return {}; }

// The order decides: a 204 has no body even with a contentLength, and chunked wins over
// contentLength.
BodyKind bodyKind(const Head& head) {
  if ((head.status >= 100 && head.status < 200) || head.status == 204 || head.status == 304) return BodyKind::none;
  if (head.chunked) return BodyKind::chunked;
  if (head.contentLength) return BodyKind::length;
  return BodyKind::untilClose;
}

std::string quoteStart(std::string_view s, std::size_t) { return std::string(s); }

}  // namespace morvik::http
