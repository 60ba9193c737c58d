// The bytes of render and of each print operation, with colouring in force
// and without.
#include <gtest/gtest.h>

#include <string>

#include "console/print_text.h"
#include "console/style.h"

namespace morvik::console {
namespace {

// start is just the opening sequence; the reset is the same for all styles and is added in the
// comparison.
struct FrameCase {
  Style style;
  std::string start;
};

TEST(Style, EachStyleFramesWithItsCodesAndAReset) {
  const FrameCase cases[] = {
      {Style::notice, "\x1b[1;36m"},  {Style::error, "\x1b[97;41m"}, {Style::info, "\x1b[0;32m"},
      {Style::comment, "\x1b[0;33m"}, {Style::danger, "\x1b[1;31m"}, {Style::success, "\x1b[1;32m"},
  };
  for (const FrameCase& c : cases) {
    // substr(1) drops the escape byte from the message, so a failure shows "[1;36m" as text and
    // does not colour the terminal it is printed on.
    EXPECT_EQ(styleText(true, c.style, "abc"), c.start + "abc\x1b[0m") << c.start.substr(1);
  }
}

TEST(Style, NoticeAbcGivesTheDocumentedBytes) {
  // Written as numbers to be independent of the string escapes used elsewhere: 7 bytes of start, 3
  // of text and 4 of reset.
  const std::string expected{0x1B, 0x5B, 0x31, 0x3B, 0x33, 0x36, 0x6D, 0x61, 0x62, 0x63, 0x1B, 0x5B, 0x30, 0x6D};
  EXPECT_EQ(styleText(true, Style::notice, "abc"), expected);
}

// With colouring on nothing is stripped, so a text that already ends in a reset comes out with
// two.
TEST(Style, FramingLeavesTheTextAlone) {
  EXPECT_EQ(styleText(true, Style::info, "a\x1b[31mb\nc\x1b[0m"), "\x1b[0;32ma\x1b[31mb\nc\x1b[0m\x1b[0m");
}

struct StripCase {
  const char* name;
  std::string in;
  std::string out;
};

TEST(Style, StrippingRemovesOnlyColourSequences) {
  // A sequence goes only if it is escape, bracket, at least one digit, semicolon or question mark,
  // and then m. The scan runs once from left to right and does not look at its result again: in
  // "\x1b[1\x1b[2mm" the first escape is broken off by the second, the inner "\x1b[2m" is removed,
  // and the "\x1b[1m" formed by what is left stays.
  const StripCase cases[] = {
      {"plain", "hello", "hello"},
      {"empty", "", ""},
      {"one code", "a\x1b[31mb", "ab"},
      {"several codes", "\x1b[1;36mabc\x1b[0m", "abc"},
      {"question mark", "\x1b[?25mx", "x"},
      {"long parameter", "\x1b[38;5;196mx", "x"},
      {"erase line stays", "a\x1b[Kb", "a\x1b[Kb"},
      {"no parameter stays", "a\x1b[mb", "a\x1b[mb"},
      {"other final byte stays", "\x1b[2J", "\x1b[2J"},
      {"letter inside stays", "\x1b[1a2m", "\x1b[1a2m"},
      {"unterminated at end", "x\x1b[31", "x\x1b[31"},
      {"lone escape at end", "x\x1b", "x\x1b"},
      {"escape then bracket only", "x\x1b[", "x\x1b["},
      {"escape not followed by bracket", "\x1b(B\x1b[1m", "\x1b(B"},
      {"escape before a sequence", "\x1b\x1b[1mz", "\x1bz"},
      {"bracket escape before a sequence", "\x1b[\x1b[1mz", "\x1b[z"},
      {"adjacent sequences", "\x1b[1m\x1b[2m\x1b[3m", ""},
      {"left to right no overlap", "\x1b[1\x1b[2mm", "\x1b[1m"},
      {"line feeds kept", "a\n\x1b[0mb\n", "a\nb\n"},
      {"utf-8 kept", "\xe3\x81\xa9\x1b[1m\xe3\x81\x86", "\xe3\x81\xa9\xe3\x81\x86"},
      {"nul byte kept", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const StripCase& c : cases) {
    EXPECT_EQ(stripColourSequences(c.in), c.out) << c.name;
    // With colouring off the style has no influence, so styleText must equal plain stripping.
    EXPECT_EQ(styleText(false, Style::error, c.in), c.out) << c.name;
    std::string inPlace = c.in;
    styleInPlace(false, Style::error, inPlace);
    EXPECT_EQ(inPlace, c.out) << c.name;
    // The call above changed inPlace, so it is loaded again before the colouring variant runs.
    inPlace = c.in;
    styleInPlace(true, Style::danger, inPlace);
    EXPECT_EQ(inPlace, styleText(true, Style::danger, c.in)) << c.name;
  }
}

// The text is far longer than a string keeps inside its own object, so its bytes are on the heap
// and an unchanged pointer shows that nothing was reallocated. The spare room must cover the
// longest frame, that of error: 8 bytes of start and 4 of reset.
TEST(Style, InPlaceFramingWithSpareRoomKeepsItsBuffer) {
  std::string text(1000, 'x');
  text.reserve(text.size() + kFrameBytes);
  const char* const buffer = text.data();
  for (Style style : {Style::notice, Style::error, Style::info, Style::comment, Style::danger, Style::success}) {
    std::string copy;
    // Room is reserved before the assignment, which then reuses it; a copy-constructed string need
    // not take over the spare capacity of text.
    copy.reserve(text.size() + kFrameBytes);
    copy = text;
    const char* const before = copy.data();
    styleInPlace(true, style, copy);
    EXPECT_EQ(copy.data(), before);
    EXPECT_EQ(copy, styleText(true, style, text));
  }
  EXPECT_EQ(text.data(), buffer);
}

// Unlike the print operations, which drop an empty text, styleText frames it: start and reset, 12
// bytes with nothing between them.
TEST(Style, RenderFramesAnEmptyTextOnlyWhenColouring) {
  const std::string expected{0x1B, 0x5B, 0x39, 0x37, 0x3B, 0x34, 0x31, 0x6D, 0x1B, 0x5B, 0x30, 0x6D};
  EXPECT_EQ(styleText(true, Style::error, ""), expected);
  EXPECT_EQ(styleText(false, Style::error, ""), "");
}

struct PrintCase {
  const char* name;
  bool colouring;
  Style style;
  std::string text;
  std::string print;
  std::string printLine;
};

// Whether a text is empty is decided after stripping, so "\x1b[31m" without colouring prints
// nothing, and its line form is a bare "\n". The line end always follows the reset, even when the
// text has its own line feed inside the frame.
TEST(PrintText, PrintAndPrintWithLineEnd) {
  const PrintCase cases[] = {
      {"coloured", true, Style::success, "SCHOKI", "\x1b[1;32mSCHOKI\x1b[0m", "\x1b[1;32mSCHOKI\x1b[0m\n"},
      {"bare", false, Style::success, "SCHOKI", "SCHOKI", "SCHOKI\n"},
      {"empty coloured", true, Style::error, "", "", "\n"},
      {"empty bare", false, Style::error, "", "", "\n"},
      {"stripped", false, Style::info, "a\x1b[31mb", "ab", "ab\n"},
      {"stripped to nothing", false, Style::info, "\x1b[31m", "", "\n"},
      {"pre-styled error text", true, Style::error, "\x1b[97;41mfailed\x1b[0m\n",
       "\x1b[97;41m\x1b[97;41mfailed\x1b[0m\n\x1b[0m", "\x1b[97;41m\x1b[97;41mfailed\x1b[0m\n\x1b[0m\n"},
      {"inner line feed stays inside", true, Style::comment, "a\nb", "\x1b[0;33ma\nb\x1b[0m",
       "\x1b[0;33ma\nb\x1b[0m\n"},
  };
  for (const PrintCase& c : cases) {
    EXPECT_EQ(printText(c.colouring, c.style, c.text), c.print) << c.name;
    EXPECT_EQ(printLineText(c.colouring, c.style, c.text), c.printLine) << c.name;
  }
}

struct FormatCase {
  const char* name;
  std::string format;
  std::string value;
  std::string out;
};

// An inserted value is not searched again: "%v!" with the value "%v" gives "%v!". A percent sign
// without v is copied as it is.
TEST(PrintText, ApplyFormatReplacesEveryVerb) {
  const FormatCase cases[] = {
      {"line", "%v\n", "rec", "rec\n"},   {"no verb", "plain", "rec", "plain"},
      {"two verbs", "%v-%v", "x", "x-x"}, {"value holding a verb", "%v!", "%v", "%v!"},
      {"empty value", "[%v]", "", "[]"},  {"lone percent", "100% %v", "x", "100% x"},
      {"empty format", "", "x", ""},
  };
  for (const FormatCase& c : cases) EXPECT_EQ(applyFormat(c.format, c.value), c.out) << c.name;
}

// The value is filled in first and the result is then styled as one text. That is why the format's
// line feed lands before the reset, why sequences within the value are stripped without colouring,
// and why "%v" with an empty value gives no frame.
TEST(PrintText, FormattedPrintKeepsTheLineFeedInsideTheSpan) {
  EXPECT_EQ(printFormattedText(true, Style::notice, "%v\n", "rec"), "\x1b[1;36mrec\n\x1b[0m");
  EXPECT_EQ(printFormattedText(false, Style::notice, "%v\n", "r\x1b[1mec"), "rec\n");
  EXPECT_EQ(printFormattedText(true, Style::notice, "%v", ""), "");
}

}  // namespace
}  // namespace morvik::console
