// Small text helpers shared by the tool's parts: the system's description of
// an error number, ASCII-only case handling for protocol names, substring
// tests and the decoding of one UTF-8 character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvik::common {

// The platform's description of err in lower case ("no such file or
// directory", "remote i/o error"); a number without one gives "errno N".
std::string errnoText(int err);

// The same text found through strerror_l in the C locale: what errnoText
// gives where the C library has no strerrordesc_np (glibc before 2.32).
std::string errnoTextFromStrerror(int err);

// c with A-Z mapped to a-z; every other byte unchanged.
constexpr char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// a and b are equal when A-Z and a-z are taken as the same.
bool equalsNoCase(std::string_view a, std::string_view b);

// part occurs in text, byte for byte.
constexpr bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Length (1 to 4) of the valid UTF-8 sequence at the start of s, with its
// code point in cp; 0 when s is empty or does not begin with one (stray continuation
// byte, overlong form, surrogate, beyond U+10FFFF, truncated).
std::size_t decodeUtf8(std::string_view s, std::uint32_t& cp);

}  // namespace morvik::common
