// Decoder of a compiled terminal capability entry, in the legacy form
// (magic 0432, 16-bit numbers) and the extended-number form (magic 01036,
// 32-bit numbers). Bytes in, result out: no I/O, and every section is
// checked against the buffer's size before it is touched, so any file, even
// truncated or hostile, gives a result or an error and nothing is read past
// the end.
//
// Layout: a header of six little-endian signed 16-bit integers (magic, names
// size, booleans count, numbers count, strings count, string table size),
// then the names, the booleans, one pad byte when names and booleans end on
// an odd offset, the numbers, the string offsets and the string table. An
// extended-capability section may follow; it is not read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace morvik::console {

inline constexpr std::int32_t kAbsentNumber = -1;
inline constexpr std::int32_t kCancelledNumber = -2;

// Index of max_colors among the standard numeric capabilities.
inline constexpr std::size_t kMaxColorsIndex = 13;

struct TerminfoEntry {
  std::string error;  // not empty when the bytes are no compiled entry
  // max_colors: kAbsentNumber when absent or when the entry holds fewer
  // than kMaxColorsIndex + 1 numbers, kCancelledNumber when cancelled.
  std::int32_t maxColors = kAbsentNumber;
};

TerminfoEntry decodeTerminfo(std::span<const std::uint8_t> bytes);

}  // namespace morvik::console
