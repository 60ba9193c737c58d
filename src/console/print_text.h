// The exact bytes that each print operation hands to standard output in its
// one write, kept apart from the writing so they can be checked directly.
#pragma once

#include <string>
#include <string_view>

#include "console/console.h"

namespace morvik::console {

// The format with every "%v" replaced by value, left to right; the value is
// inserted as it is and never searched for "%v" itself.
std::string applyFormat(std::string_view format, std::string_view value);

// print: the styled text; an empty text gives nothing at all.
std::string printText(bool colouring, Style style, std::string_view text);

// print with line end: the styled text, then a line feed outside the span.
std::string printLineText(bool colouring, Style style, std::string_view text);

// formatted print: the styled result of the format, line feeds inside.
std::string printFormattedText(bool colouring, Style style, std::string_view format, std::string_view value);

}  // namespace morvik::console
