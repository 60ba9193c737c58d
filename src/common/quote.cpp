#include "common/quote.h"

#include <cstdint>

#include "common/text.h"

namespace morvik::common {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Writes the low digits of value, highest first and zero-padded: 0x1b with digits 2 takes shifts 4
// and 0 and gives 1b. Higher bits would be dropped, so the caller must pick a width that fits.
void appendHex(std::string& out, std::uint32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out += kHex[(value >> shift) & 0xF];
  }
}

bool invisible(std::uint32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) ||      // C1 controls
         cp == 0xAD ||                      // soft hyphen
         cp == 0x061C ||                    // Arabic letter mark
         cp == 0x180E ||                    // Mongolian vowel separator
         (cp >= 0x200B && cp <= 0x200F) ||  // zero widths, LRM, RLM
         (cp >= 0x2028 && cp <= 0x202E) ||  // separators, bidi embeddings
         (cp >= 0x2060 && cp <= 0x206F) ||  // word joiner, bidi isolates
         cp == 0xFEFF ||                    // byte order mark
         (cp >= 0xFFF9 && cp <= 0xFFFB) ||  // interlinear annotation
         (cp >= 0xFDD0 && cp <= 0xFDEF) ||  // noncharacters
         (cp & 0xFFFE) == 0xFFFE ||         // noncharacters U+xxFFFE/F
         (cp >= 0xE0000 && cp <= 0xE007F);  // tag characters
}

}  // namespace

std::string quoteText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            appendHex(out, c, 2);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    std::uint32_t cp = 0;
    const std::size_t len = decodeUtf8(text.substr(i), cp);
    // An invalid sequence costs only one byte, so decoding restarts at the very next one: E2 82 41
    // gives \xe2\x82A. cp may be half built here and must not be used.
    if (len == 0) {
      out += "\\x";
      appendHex(out, c, 2);
      ++i;
    } else if (invisible(cp)) {
      if (cp <= 0xFFFF) {
        out += "\\u";
        appendHex(out, cp, 4);
      } else {
        out += "\\U";
        appendHex(out, cp, 8);
      }
      i += len;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  out += '"';
  return out;
}

std::string quoteStart(std::string_view s, std::size_t maxBytes) {
  std::string out = "\"";
  // The limit counts input bytes, not output: one byte can grow to four characters.
  std::size_t n = s.size() < maxBytes ? s.size() : maxBytes;
  for (std::size_t i = 0; i < n; ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c >= 0x20 && c < 0x7f) {
          out += static_cast<char>(c);
        } else {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 0xf];
        }
    }
  }
  out += '"';
  if (n < s.size()) out += "...";
  return out;
}

}  // namespace morvik::common
