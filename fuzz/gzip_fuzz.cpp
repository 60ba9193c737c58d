// The bounded gzip decoder must never crash; it must leave its output empty
// on failure and never give more than its limit. The limit is smaller than
// the tool's, so that inputs that expand past it are reached quickly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/gzip.h"

namespace {

constexpr std::size_t kMaxOut = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string out = "stale";
  const morvik::http::GunzipStatus status = morvik::http::gunzipAtMost(in, out, kMaxOut);
  if (status != morvik::http::GunzipStatus::ok && !out.empty()) std::abort();
  if (out.size() > kMaxOut) std::abort();
  return 0;
}
