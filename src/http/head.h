// Framing of one HTTP/1.1 answer: the head (status line and headers) and the
// body framing it selects. Pure code, no I/O; the caller feeds bytes as they
// arrive.
//
// parseHead is meant to be called again and again on a growing buffer: it
// first looks for the end of the head and only then parses, so each call is
// O(n) in a buffer that never needs to exceed kMaxHeadBytes (plus a bounded
// run of passed-over empty lines, see head.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvik::http {

struct Head {
  int status = 0;                              // as written in the status line (0 stays 0 here)
  std::optional<std::string> contentType;      // value of the last Content-Type header, if any
  std::optional<std::string> contentEncoding;  // value of the last Content-Encoding header
  bool chunked = false;                        // Transfer-Encoding says chunked
  bool transferEncoded = false;                // a Transfer-Encoding other than identity was given
  std::optional<std::uint64_t> contentLength;
};

enum class ParseStatus : std::uint8_t { incomplete, complete, error };

struct HeadParse {
  ParseStatus status = ParseStatus::incomplete;
  // Bytes of buffer used by the head (leading empty lines, status line,
  // headers, empty line).
  std::size_t consumed = 0;
  Head head;
  std::string error;  // one-line description when status == error
};

// The status line, the headers and the empty line that ends them must fit in
// this many bytes.
inline constexpr std::size_t kMaxHeadBytes = 4096;

// Empty lines passed over ahead of the status line do not count toward
// kMaxHeadBytes, but at most this many bytes of them are accepted.
inline constexpr std::size_t kMaxLeadingEmptyBytes = 4096;

// Parses one answer head at the start of buffer. Empty lines (CRLF or LF)
// ahead of the status line are passed over.
// incomplete: need more bytes; error: malformed, or the head does not fit
// into kMaxHeadBytes.
HeadParse parseHead(std::string_view buffer);

enum class BodyKind : std::uint8_t { none, chunked, length, untilClose };

// none for 100-199, 204 and 304; then chunked, then Content-Length, else
// until close.
BodyKind bodyKind(const Head& head);

}  // namespace morvik::http
