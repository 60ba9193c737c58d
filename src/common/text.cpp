#include "common/text.h"

#include <locale.h>
#include <string.h>

#include <string_view>

// glibc 2.32 and later describe an error number without the locale's help.
// The weak reference lets the tool run on an older C library too, where it is
// null and the strerror_l path below gives the same text.
extern "C" const char* strerrordesc_np(int err) noexcept __attribute__((weak));

namespace morvik::common {

namespace {

std::string lowered(std::string text) {
  for (char& c : text) c = lowerAscii(c);
  return text;
}

std::string unknownText(int err) { return "errno " + std::to_string(err); }

}  // namespace

std::string errnoText(int err) {
  if (&::strerrordesc_np == nullptr) return errnoTextFromStrerror(err);
  // strerrordesc_np is thread-safe, does not depend on the locale and returns
  // nothing for numbers it does not know (strerror would invent a text).
  const char* desc = ::strerrordesc_np(err);
  if (desc == nullptr) return unknownText(err);
  return lowered(desc);
}

std::string errnoTextFromStrerror(int err) {
  // The C locale's texts are the untranslated ones that strerrordesc_np
  // returns. newlocale does not allocate for "C"; it can still fail in
  // principle, and then no text is taken.
  static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  if (cLocale == static_cast<locale_t>(nullptr)) return unknownText(err);
  // strerror_l keeps the text of an unknown number in a thread-local buffer
  // and makes it "Unknown error N"; no known number's text starts so.
  const std::string_view text = ::strerror_l(err, cLocale);
  if (text.rfind("Unknown error ", 0) == 0) return unknownText(err);
  return lowered(std::string(text));
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

}  // namespace morvik::common
