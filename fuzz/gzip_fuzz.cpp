// gunzip must never crash, and on failure must leave its output empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/gzip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string out = "stale";
  bool ok = morvik::http::gunzip(in, out);
  if (!ok && !out.empty()) std::abort();
  return 0;
}
