// One answer of an exchange, its bound and the texts of a failed read, below
// the client (https_client.h) and the reader (answer_reader.h) that use them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "http/head.h"

namespace morvik::https {

// The description when the peer closed (or any failure other than a timeout
// happened) after the request and before the first byte of the answer.
inline constexpr std::string_view kClosedBeforeFirstByte =
    "the server closed connection before returning the first response byte. "
    "Make sure the server returns 'Connection: close' response header before closing the connection";

inline constexpr std::string_view kUnexpectedEof = "unexpected EOF";

// The most body bytes an answer may hold once its transfer coding is
// removed; a longer body fails the attempt with bodyTooLargeText().
inline constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;

// "response body larger than N bytes".
std::string bodyTooLargeText(std::size_t maxBody);

// One answer: its head and its body with any chunked coding removed. The
// strings keep their storage across clear() so pooled answers are reused.
struct Answer {
  http::Head head;
  std::string body;
  std::string scratch;  // received bytes not yet framed

  void clear();
};

}  // namespace morvik::https
