// The six styles and the two ways of applying one to a text: framing it in
// the style's SGR start sequence and a reset when colouring is in force, or
// removing the colour sequences it already holds when it is not.
#pragma once

#include <string>
#include <string_view>

#include "console/console.h"

namespace morvik::console {

// ESC "[" parameters "m" text ESC "[0m"; the text is not inspected, and an
// empty text is framed all the same.
std::string frame(Style style, std::string_view text);

// The text without its colour sequences: ESC "[", one or more of the
// characters 0-9 ";" "?", then "m", taken left to right without overlap.
// Every other byte stays, ESC "[K" and ESC "[m" included.
std::string stripColourSequences(std::string_view text);

// What render returns: frame() when colouring, else stripColourSequences().
std::string styleText(bool colouring, Style style, std::string_view text);

// The most that framing adds to a text.
inline constexpr std::size_t kFrameBytes = 16;

// styleText done on text itself, so that a large text is never held twice:
// with kFrameBytes of spare capacity, framing moves the text within its
// buffer, and stripping only ever shortens it.
void styleInPlace(bool colouring, Style style, std::string& text);

}  // namespace morvik::console
