// The compiled-entry decoder on hand-made byte buffers, each copied to the
// very end of its own allocation so that a read past the end is caught by
// AddressSanitizer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/terminfo_entry.h"

namespace morvik::console {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds compiled terminfo entries from a description and checks what decodeTerminfo makes of
// them: a colour count for a well-formed entry, or an error text with the count left absent. A
// test takes a good Entry, changes a property or two, and Entry::bytes lays it out through put16
// and put32; decodeExact then passes the bytes on from a block of exactly their size. Header
// overrides touch the header alone, so the body no longer matches it.
TerminfoEntry decodeExact(const Bytes& bytes) {
  std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[bytes.size()]);
  if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
  return decodeTerminfo(std::span<const std::uint8_t>(exact.get(), bytes.size()));
}

// Low byte first; negative values come out in two's complement, so -2 becomes fe ff and -32768
// becomes 00 80.
void put16(Bytes& b, std::int32_t v) {
  b.push_back(static_cast<std::uint8_t>(v & 0xff));
  b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xff));
}

void put32(Bytes& b, std::int32_t v) {
  auto u = static_cast<std::uint32_t>(v);
  for (int shift = 0; shift < 32; shift += 8) b.push_back(static_cast<std::uint8_t>((u >> shift) & 0xff));
}

// An entry laid out as tic writes it; the header fields can be overridden
// to make it lie about its sections.
struct Entry {
  std::int32_t magic = 0432;
  std::string names = "vt|test terminal";
  std::int32_t booleans = 2;
  std::vector<std::int32_t> numbers;
  std::int32_t strings = 3;
  std::int32_t table = 5;
  bool pad = true;
  // An unset override falls back to the true size. A set one goes into the header only:
  // headerTable = 6 still leaves five table bytes in the body.
  std::optional<std::int32_t> headerNames, headerBooleans, headerNumbers, headerStrings, headerTable;

  Bytes bytes() const {
    Bytes b;
    const auto namesSize = static_cast<std::int32_t>(names.size() + 1);
    put16(b, magic);
    put16(b, headerNames.value_or(namesSize));
    put16(b, headerBooleans.value_or(booleans));
    put16(b, headerNumbers.value_or(static_cast<std::int32_t>(numbers.size())));
    put16(b, headerStrings.value_or(strings));
    put16(b, headerTable.value_or(table));
    b.insert(b.end(), names.begin(), names.end());
    b.push_back(0);
    for (std::int32_t i = 0; i < booleans; ++i) b.push_back(1);
    // Numbers start at an even offset. The default names take 17 bytes with their NUL, and 17 + 2
    // = 19 is odd, so one byte is added and the numbers begin at 12 + 19 + 1 = 32. The true sizes
    // decide this, not the overrides.
    if (pad && (namesSize + booleans) % 2 != 0) b.push_back(0);
    for (std::int32_t n : numbers) magic == 01036 ? put32(b, n) : put16(b, n);
    for (std::int32_t i = 0; i < strings; ++i) put16(b, -1);
    for (std::int32_t i = 0; i < table; ++i) b.push_back('s');
    return b;
  }
};

// Fourteen numbers with max_colors last; the others are distinct so that a
// misaligned read shows.
std::vector<std::int32_t> numbersWithColours(std::int32_t colours) {
  std::vector<std::int32_t> n{80, 8, 24, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, colours};
  return n;
}

struct GoodCase {
  const char* name;
  Entry entry;
  std::int32_t maxColors;
};

TEST(TerminfoEntry, DecodesTheColourCount) {
  Entry legacy;
  legacy.numbers = numbersWithColours(256);
  Entry even = legacy;  // names + booleans even: no pad byte
  even.booleans = 3;
  Entry extended = legacy;
  extended.magic = 01036;
  extended.numbers = numbersWithColours(16777216);
  Entry extendedSmall = extended;
  extendedSmall.numbers = numbersWithColours(8);
  Entry absent = legacy;
  absent.numbers = numbersWithColours(-1);
  Entry cancelled = legacy;
  cancelled.numbers = numbersWithColours(-2);
  Entry extendedCancelled = extended;
  extendedCancelled.numbers = numbersWithColours(-2);
  Entry thirteen = legacy;
  // The colour count is at index 13, so thirteen numbers stop just before it; it must be reported
  // as absent, not read from the string offsets that follow.
  thirteen.numbers.assign(13, 7);
  Entry none = legacy;
  none.numbers.clear();
  Entry more = legacy;
  more.numbers = numbersWithColours(88);
  // The count must come from index 13, not from the last number, which is 5 here.
  more.numbers.insert(more.numbers.end(), {1, 2, 3, 4, 5});
  Entry bare = legacy;  // nothing but names and numbers
  bare.booleans = 0;
  bare.strings = 0;
  bare.table = 0;
  // x and its NUL make two bytes, so no pad is needed, and the colour count is the last two bytes
  // of the file, at offsets 40 and 41.
  bare.names = "x";
  bare.numbers = numbersWithColours(16);
  Entry maxLegacy = legacy;
  maxLegacy.numbers = numbersWithColours(32767);

  const GoodCase cases[] = {
      {"legacy", legacy, 256},
      {"legacy without pad byte", even, 256},
      {"extended numbers", extended, 16777216},
      {"extended small", extendedSmall, 8},
      {"absent", absent, kAbsentNumber},
      {"cancelled", cancelled, kCancelledNumber},
      {"extended cancelled", extendedCancelled, kCancelledNumber},
      {"thirteen numbers", thirteen, kAbsentNumber},
      {"no numbers", none, kAbsentNumber},
      {"more numbers", more, 88},
      {"bare", bare, 16},
      {"largest legacy number", maxLegacy, 32767},
  };
  for (const GoodCase& c : cases) {
    TerminfoEntry e = decodeExact(c.entry.bytes());
    EXPECT_EQ(e.error, "") << c.name;
    EXPECT_EQ(e.maxColors, c.maxColors) << c.name;
  }
}

TEST(TerminfoEntry, TrailingExtendedSectionIsIgnored) {
  Entry e;
  e.numbers = numbersWithColours(256);
  Bytes b = e.bytes();
  // These follow the 71 bytes that the header accounts for; bytes beyond the declared sections
  // must not change the count.
  for (int i = 0; i < 40; ++i) b.push_back(static_cast<std::uint8_t>(i));
  EXPECT_EQ(decodeExact(b).maxColors, 256);
}

struct BadCase {
  const char* name;
  Bytes bytes;
  std::string error;
};

TEST(TerminfoEntry, MalformedFilesGiveAnError) {
  Entry good;
  good.numbers = numbersWithColours(256);
  const Bytes valid = good.bytes();

  auto with = [&](auto change) {
    Entry e = good;
    change(e);
    return e.bytes();
  };
  const std::string prefix = "invalid terminfo entry: ";
  Bytes retagged = valid;
  // 1e 02 is 01036 low byte first. The fourteen numbers would then need 56 bytes from offset 32,
  // up to 88, but the file has 71.
  retagged[0] = 0x1e;
  retagged[1] = 0x02;
  const BadCase cases[] = {
      {"empty", {}, prefix + "file too short for its header"},
      {"eleven bytes", Bytes(valid.begin(), valid.begin() + 11), prefix + "file too short for its header"},
      {"bad magic", with([](Entry& e) { e.magic = 0433; }), prefix + "bad magic number"},
      {"byte-swapped magic", with([](Entry& e) { e.magic = 0x1a01; }), prefix + "bad magic number"},
      {"header only", Bytes(valid.begin(), valid.begin() + 12), prefix + "numbers run past the end of the file"},
      {"negative names size", with([](Entry& e) { e.headerNames = -1; }), prefix + "negative section size"},
      {"negative booleans", with([](Entry& e) { e.headerBooleans = -3; }), prefix + "negative section size"},
      {"negative numbers", with([](Entry& e) { e.headerNumbers = -32768; }), prefix + "negative section size"},
      {"negative strings", with([](Entry& e) { e.headerStrings = -1; }), prefix + "negative section size"},
      {"negative table", with([](Entry& e) { e.headerTable = -2; }), prefix + "negative section size"},
      {"names larger than the file", with([](Entry& e) { e.headerNames = 32767; }),
       prefix + "numbers run past the end of the file"},
      {"numbers larger than the file", with([](Entry& e) { e.headerNumbers = 32767; }),
       prefix + "numbers run past the end of the file"},
      {"strings larger than the file", with([](Entry& e) { e.headerStrings = 32767; }),
       prefix + "strings run past the end of the file"},
      {"table larger than the file", with([](Entry& e) { e.headerTable = 6; }),
       prefix + "strings run past the end of the file"},
      {"16-bit numbers under the 32-bit magic", retagged, prefix + "numbers run past the end of the file"},
      {"missing pad byte, nothing after the numbers", with([](Entry& e) {
         // Without the pad the file is 12 + 17 + 2 + 28 = 59 bytes, one short of where the numbers
         // should end. The strings and table are emptied because their bytes would otherwise fill
         // the gap and move the error to the strings.
         e.pad = false;
         e.strings = 0;
         e.table = 0;
       }),
       prefix + "numbers run past the end of the file"},
  };
  for (const BadCase& c : cases) {
    TerminfoEntry e = decodeExact(c.bytes);
    EXPECT_EQ(e.error, c.error) << c.name;
    // A rejected entry must not hand out a count, even where the numbers were readable, as with a
    // table one byte too large.
    EXPECT_EQ(e.maxColors, kAbsentNumber) << c.name;
  }
}

TEST(TerminfoEntry, EveryTruncatedPrefixIsAnError) {
  for (std::int32_t magic : {0432, 01036}) {
    Entry e;
    e.magic = magic;
    e.numbers = numbersWithColours(256);
    const Bytes valid = e.bytes();
    // If the whole entry failed too, the failing prefixes would prove nothing.
    ASSERT_EQ(decodeExact(valid).error, "");
    for (std::size_t n = 0; n < valid.size(); ++n) {
      TerminfoEntry d = decodeExact(Bytes(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(n)));
      // The text is left open because it depends on where the cut falls. The legacy entry cut to
      // 60 bytes still holds all its numbers and must fail for its missing strings.
      EXPECT_NE(d.error, "") << "magic " << magic << ", prefix of " << n << " bytes";
    }
  }
}

}  // namespace
}  // namespace morvik::console
