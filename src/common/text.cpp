#include "common/text.h"

#include <string.h>

namespace morvik::common {

std::string errnoText(int err) {
  // strerrordesc_np is thread-safe, does not depend on the locale and returns
  // nothing for numbers it does not know (strerror would invent a text).
  const char* desc = ::strerrordesc_np(err);
  if (desc == nullptr) return "errno " + std::to_string(err);
  std::string text(desc);
  for (char& c : text) c = lowerAscii(c);
  return text;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

}  // namespace morvik::common
