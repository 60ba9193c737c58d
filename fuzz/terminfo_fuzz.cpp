// Feeds arbitrary bytes to the compiled-entry decoder: it must give a result
// or an error, never read outside the buffer, and report no colour count
// with an error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "console/terminfo_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace morvik::console;
  TerminfoEntry entry = decodeTerminfo(std::span<const std::uint8_t>(data, size));
  if (!entry.error.empty() && entry.maxColors != kAbsentNumber) std::abort();
  return 0;
}
