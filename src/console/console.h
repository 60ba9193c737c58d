// The console: the tool's one way of writing styled text to standard output.
//
// settle() decides once, from the environment, whether to colour and whether
// to trace; it must run before the first print and before any action task
// starts. Afterwards the state is only read, so render() is safe from any
// thread. The print operations are for the driver's thread.
//
// Every print is a single write request to file descriptor 1 (repeated only
// for partial writes and EINTR); nothing is buffered, nothing goes to
// standard error, and a failed write is never reported to the caller.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace morvik::console {

enum class Style : std::uint8_t { notice, error, info, comment, danger, success };

// Settles the console state from the process environment. Idempotent: only
// the first call decides. A render or print before it settles first.
void settle();

// The styled text: framed by the style's SGR sequence and a reset when
// colouring is in force, else stripped of colour sequences. An empty text is
// framed all the same when colouring.
std::string render(Style style, std::string_view text);

// Writes the styled text; an empty text writes nothing.
void print(Style style, std::string_view text);

// Writes the styled text and a line feed outside the coloured span.
void printLine(Style style, std::string_view text);

// Writes the styled result of format with each "%v" replaced by value; a line
// feed in the format lies inside the coloured span.
void printFormatted(Style style, std::string_view format, std::string_view value);

// The text unchanged, no style and nothing added (echoes of outside answers).
void plainPrint(std::string_view text);
void plainPrintLine(std::string_view text);

}  // namespace morvik::console
