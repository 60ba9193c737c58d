// The search of the executable search path for a program name without a
// slash. Every element of PATH is tried in order (an empty element means the
// working directory); the candidate is the element and the name joined by
// one slash, in cleaned form; the first candidate that exists with symbolic
// links followed, is no directory and has any execute bit (mask 0111) is the
// program. Whether this user may really run it is left to the start.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvik::runner {

// The lexically cleaned form of a path: no doubled slashes, no "." elements,
// ".." resolved against the element before it ("" gives ".").
std::string cleanPath(std::string_view path);

// The program path for name, or nothing when no element of pathValue holds
// one. An unset (null) or empty pathValue holds nothing, and so do the names
// "", "." and "..", which name no file inside a directory, and a name with a
// NUL byte, which no file has.
std::optional<std::string> findProgram(std::string_view name, const char* pathValue);

}  // namespace morvik::runner
