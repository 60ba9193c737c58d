// gzip decoding through zlib's inflate with gzip framing (16 + MAX_WBITS).
//
// After the end of one member the stream is reset and decoding goes on with
// the bytes left, unless they are all zero: the padding that tape and block
// devices write.
//
// The output is decoded straight into the caller's string, sized at first
// from the gzip trailer and doubled whenever it is full, so a long body costs
// few reallocations; the size never passes one byte over the caller's limit,
// and filling that last byte means the output is too large.
#include "http/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <new>

namespace morvik::http {

namespace {

// Owns one inflate stream.
class Inflater {
 public:
  Inflater() { ok_ = inflateInit2(&stream_, 16 + MAX_WBITS) == Z_OK; }
  ~Inflater() {
    if (ok_) inflateEnd(&stream_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  bool ok() const { return ok_; }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

constexpr std::size_t kMinStep = 64 * 1024;
constexpr std::size_t kMaxFirstGuess = 64 * 1024 * 1024;
constexpr std::size_t kMinMemberBytes = 20;     // header, empty deflate block, trailer
constexpr std::size_t kMaxDeflateRatio = 1032;  // deflate's largest expansion on decoding
constexpr std::size_t kMaxPiece = UINT_MAX;     // avail_in and avail_out are unsigned int

bool allZero(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == 0; });
}

// A first guess at the output size: the size that the last member's trailer
// gives (exact for a single member under 4 GiB), but never more than deflate
// could make of the input, so a forged trailer cannot claim much memory.
std::size_t firstGuess(std::string_view in) {
  std::size_t guess = std::clamp(in.size() * 4, kMinStep, kMaxFirstGuess);
  if (in.size() >= kMinMemberBytes) {
    const auto* t = reinterpret_cast<const unsigned char*>(in.data() + in.size() - 4);
    std::size_t trailer = t[0] | (std::size_t{t[1]} << 8) | (std::size_t{t[2]} << 16) | (std::size_t{t[3]} << 24);
    // One byte over, so that an exact guess ends with room to spare.
    if (trailer <= in.size() * kMaxDeflateRatio) guess = std::max(trailer + 1, kMinStep);
  }
  return guess;
}

GunzipStatus decode(std::string_view in, std::string& out, std::size_t maxOut) {
  Inflater inflater;
  if (!inflater.ok()) throw std::bad_alloc();  // inflateInit2 fails only for want of memory
  z_stream& z = inflater.stream();

  // One byte over the limit: filling it shows the output is too large.
  const std::size_t cap = maxOut == SIZE_MAX ? SIZE_MAX : maxOut + 1;
  std::size_t used = 0;  // bytes of out holding output
  std::size_t pos = 0;   // bytes of in handed to zlib so far
  out.resize(std::min(firstGuess(in), cap));

  for (;;) {
    if (z.avail_in == 0 && pos < in.size()) {
      std::size_t piece = std::min(in.size() - pos, kMaxPiece);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + pos));
      z.avail_in = static_cast<uInt>(piece);
      pos += piece;
    }
    if (used == out.size()) {
      if (used == cap) return GunzipStatus::tooLarge;
      out.resize(out.size() > cap / 2 ? cap : out.size() * 2);
    }
    std::size_t room = std::min(out.size() - used, kMaxPiece);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + used);
    z.avail_out = static_cast<uInt>(room);

    int rc = inflate(&z, Z_NO_FLUSH);
    used += room - z.avail_out;
    if (rc == Z_STREAM_END) {
      std::size_t left = z.avail_in + (in.size() - pos);
      if (left == 0 || allZero(in.substr(in.size() - left))) break;
      if (inflateReset(&z) != Z_OK) return GunzipStatus::failed;
      continue;
    }
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();  // out of memory, not a corrupt body
    if (rc != Z_OK && rc != Z_BUF_ERROR) return GunzipStatus::failed;
    // inflate stops when the output is full or the input is used up; a
    // member whose input is used up with no more to come is truncated.
    if (z.avail_out == 0) continue;
    if (z.avail_in == 0 && pos < in.size()) continue;
    return GunzipStatus::failed;
  }
  if (used > maxOut) return GunzipStatus::tooLarge;
  out.resize(used);
  return GunzipStatus::ok;
}

}  // namespace

GunzipStatus gunzipAtMost(std::string_view in, std::string& out, std::size_t maxOut) {
  out.clear();
  const GunzipStatus status = in.empty() ? GunzipStatus::failed : decode(in, out, maxOut);
  if (status != GunzipStatus::ok) out.clear();
  return status;
}

}  // namespace morvik::http
