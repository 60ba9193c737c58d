#include "runner/errno_text.h"

#include <string.h>

namespace morvik::runner {

std::string errnoText(int err) {
  // strerrordesc_np is thread-safe, does not depend on the locale and returns
  // nothing for numbers it does not know (strerror would invent a text).
  const char* desc = ::strerrordesc_np(err);
  if (desc == nullptr) return "errno " + std::to_string(err);
  std::string text(desc);
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace morvik::runner
