// Small text helpers shared by the tool's parts: the system's description of
// an error number, and ASCII-only case handling for protocol names.
#pragma once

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

}  // namespace morvik::common
