// Quoting of outside bytes for one-line messages.
//
// quoteText: a text in double quotes with everything that could hide or
// garble it written as a backslash escape, for naming a command. Escaped: the double quote and the backslash; the
// control bytes (\a \b \f \n \r \t \v by name, the others, DEL included, as \xNN); every byte that is not part of a
// valid UTF-8 sequence (\xNN); and the invisible code points that would hide, reorder or break the text on a terminal
// (C1 controls, format characters such as bidirectional overrides, line and paragraph separators, noncharacters),
// written as \uNNNN or \UNNNNNNNN. All other UTF-8 text stays as it is.
#pragma once

#include <string>
#include <string_view>

namespace morvik::common {

std::string quoteText(std::string_view text);

// The start of s in double quotes for a one-line message: printable ASCII as
// is, backslash and double quote escaped, \r \n \t as such, other bytes as
// \xHH. At most maxBytes of s are shown; "..." follows when s was cut.
std::string quoteStart(std::string_view s, std::size_t maxBytes = 100);

}  // namespace morvik::common
