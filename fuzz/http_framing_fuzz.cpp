// Feeds arbitrary bytes to the answer head parser and, past a complete head,
// to the body framing it selects. Besides crashes it checks that the result
// does not depend on how the bytes arrive: the head parsed from a growing
// buffer, and the chunked body decoded in pieces, must match the results
// for the whole input. The piece sizes come from the input's first byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/chunked.h"
#include "http/head.h"

namespace {

using namespace morvik::http;

void check(bool ok) {
  if (!ok) std::abort();
}

void checkGrowingHead(std::string_view in, const HeadParse& whole, std::size_t step) {
  for (std::size_t n = 0;; n = n + step < in.size() ? n + step : in.size()) {
    HeadParse r = parseHead(in.substr(0, n));
    if (r.status != ParseStatus::incomplete) {
      check(r.status == whole.status);
      check(r.consumed == whole.consumed);
      return;
    }
    if (n == in.size()) {
      check(whole.status == ParseStatus::incomplete);
      return;
    }
  }
}

struct Decoded {
  ChunkedDecoder::Status status = ChunkedDecoder::Status::needMore;
  std::size_t consumed = 0;
  std::string payload;
};

Decoded decodeChunked(std::string_view body, std::size_t step) {
  ChunkedDecoder decoder;
  Decoded d;
  std::string pending;  // bytes of the last piece left unconsumed
  std::size_t pos = 0;
  while (pos < body.size()) {
    std::size_t n = body.size() - pos < step ? body.size() - pos : step;
    pending.append(body.substr(pos, n));
    pos += n;
    std::size_t used = 0;
    d.status = decoder.feed(pending, used, d.payload);
    check(used <= pending.size());
    d.consumed += used;
    pending.erase(0, used);
    if (d.status != ChunkedDecoder::Status::needMore) break;
    check(pending.empty());
  }
  if (d.status == ChunkedDecoder::Status::error) check(!decoder.error().empty());
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::size_t step = size == 0 ? 1 : 1 + data[0] % 61;

  HeadParse head = parseHead(in);
  check(head.consumed <= in.size());
  check((head.status == ParseStatus::error) == !head.error.empty());
  check(head.error.find_first_of("\r\n") == std::string::npos);
  checkGrowingHead(in, head, step);

  // The chunked decoder sees the body after a chunked head, or else the whole
  // input, so it is fuzzed on its own as well.
  std::string_view body = in;
  if (head.status == ParseStatus::complete) {
    BodyKind kind = bodyKind(head.head);
    if (kind != BodyKind::chunked) return 0;
    body = in.substr(head.consumed);
  }
  Decoded whole = decodeChunked(body, body.size() + 1);
  Decoded pieces = decodeChunked(body, step);
  check(whole.status == pieces.status);
  check(whole.consumed == pieces.consumed);
  check(whole.payload == pieces.payload);
  return 0;
}
