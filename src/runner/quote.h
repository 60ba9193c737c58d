// A text in double quotes with everything that could hide or garble it
// written as a backslash escape, for naming a command in a message.
//
// Escaped: the double quote and the backslash; the control bytes (\a \b \f
// \n \r \t \v by name, the others, DEL included, as \xNN); every byte that
// is not part of a valid UTF-8 sequence (\xNN); and the invisible code points
// that would hide, reorder or break the text on a terminal (C1 controls,
// format characters such as bidirectional overrides, line and paragraph
// separators, noncharacters), written as \uNNNN or \UNNNNNNNN. All other
// UTF-8 text stays as it is.
#pragma once

#include <string>
#include <string_view>

namespace morvik::runner {

std::string quoteText(std::string_view text);

}  // namespace morvik::runner
