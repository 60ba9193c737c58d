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

std::size_t decodeUtf8(std::string_view s, std::uint32_t& cp) {
  if (s.empty()) return 0;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  std::size_t len;
  // The allowed range of the second byte.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    cp = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  if (byte(1) < lo || byte(1) > hi) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  return len;
}

}  // namespace morvik::common
