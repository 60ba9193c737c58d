/*
 * Finds the max_colors number in a compiled terminfo entry held in memory. decodeTerminfo reads
 * the header, works out from its counts where the sections lie, checks those ends against the
 * buffer and only then reads the one number. A malformed entry comes back through failure() with
 * error set and maxColors still at its absent default.
 */
#include "console/terminfo_entry.h"

namespace morvik::console {

namespace {

constexpr std::int32_t kLegacyMagic = 0432;
constexpr std::int32_t kExtendedNumberMagic = 01036;
constexpr std::size_t kHeaderSize = 12;

std::int32_t signed16(const std::uint8_t* p) {
  // The cast to int16_t brings back the sign: bytes FF FF make 65535, then -1, the absent mark.
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
}

std::int32_t signed32(const std::uint8_t* p) {
  // Each byte is widened to unsigned before its shift, since a high byte of 0x80 or more shifted
  // by 24 would not fit a signed int.
  std::uint32_t u = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                    (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
  return static_cast<std::int32_t>(u);
}

TerminfoEntry failure(std::string error) {
  TerminfoEntry entry;
  entry.error = "invalid terminfo entry: " + std::move(error);
  return entry;
}

}  // namespace

TerminfoEntry decodeTerminfo(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kHeaderSize) return failure("file too short for its header");
  const std::uint8_t* p = bytes.data();
  const std::int32_t magic = signed16(p);
  if (magic != kLegacyMagic && magic != kExtendedNumberMagic) return failure("bad magic number");
  const std::int32_t namesSize = signed16(p + 2);
  const std::int32_t booleanCount = signed16(p + 4);
  const std::int32_t numberCount = signed16(p + 6);
  const std::int32_t stringCount = signed16(p + 8);
  const std::int32_t tableSize = signed16(p + 10);
  // This must come before the casts to size_t below, where a negative size would become a huge
  // one.
  if (namesSize < 0 || booleanCount < 0 || numberCount < 0 || stringCount < 0 || tableSize < 0) {
    return failure("negative section size");
  }

  const bool extended = magic == kExtendedNumberMagic;
  const std::size_t numberWidth = extended ? 4 : 2;
  // All sizes are at most 32767, so these sums cannot overflow.
  std::size_t numbersAt = kHeaderSize + static_cast<std::size_t>(namesSize) + static_cast<std::size_t>(booleanCount);
  // Numbers start on an even offset: 20 name bytes and 37 booleans end at 12 + 20 + 37 = 69, so
  // the numbers begin at 70.
  if (numbersAt % 2 != 0) ++numbersAt;
  const std::size_t numbersEnd = numbersAt + (static_cast<std::size_t>(numberCount) * numberWidth);
  const std::size_t end =
      numbersEnd + (static_cast<std::size_t>(stringCount) * 2) + static_cast<std::size_t>(tableSize);
  if (numbersEnd > bytes.size()) return failure("numbers run past the end of the file");
  if (end > bytes.size()) return failure("strings run past the end of the file");

  TerminfoEntry entry;
  // Index 13 needs at least 14 numbers; a shorter entry is valid and keeps kAbsentNumber. With
  // numbers at 70, the legacy value lies at 70 + 13 * 2 = 96.
  if (static_cast<std::size_t>(numberCount) > kMaxColorsIndex) {
    const std::uint8_t* at = p + numbersAt + (kMaxColorsIndex * numberWidth);
    entry.maxColors = extended ? signed32(at) : signed16(at);
  }
  return entry;
}

}  // namespace morvik::console
