// The shared text helpers: error-number descriptions, the two quotings, the
// ASCII case helpers, substring tests and the UTF-8 decoding.
#include <errno.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "common/quote.h"
#include "common/text.h"

namespace morvik::common {
namespace {

using namespace std::string_literals;

// Holds raw input bytes and the full expected text, surrounding quotes included. Both are
// std::string so that a NUL can sit inside a value.
struct QuoteCase {
  std::string in;
  std::string out;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to show a failing case.
// Going through quoteText keeps control bytes and broken UTF-8 readable in the log.
void PrintTo(const QuoteCase& c, std::ostream* os) { *os << quoteText(c.in); }

class Quote : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(Quote, Exact) { EXPECT_EQ(quoteText(GetParam().in), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Quote,
    ::testing::Values(
        QuoteCase{"nordvpn", "\"nordvpn\""}, QuoteCase{"", "\"\""}, QuoteCase{"a\"b\\c", "\"a\\\"b\\\\c\""},
        QuoteCase{"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
        QuoteCase{"\x01\x1b[0m\x1f\x7f", "\"\\x01\\x1b[0m\\x1f\\x7f\""}, QuoteCase{"nul\0x"s, "\"nul\\x00x\""},
        QuoteCase{"caf\xc3\xa9 \xe3\x81\xa9\xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe3\x81\xa9\xf0\x9f\x98\x80\""},
        // invalid UTF-8: stray continuation, overlong, surrogate, too high, truncated
        QuoteCase{"\x80", "\"\\x80\""}, QuoteCase{"\xc0\xaf", "\"\\xc0\\xaf\""},
        QuoteCase{"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""}, QuoteCase{"\xf4\x90\x80\x80", "\"\\xf4\\x90\\x80\\x80\""},
        QuoteCase{"ab\xe3\x81", "\"ab\\xe3\\x81\""}, QuoteCase{"\xff", "\"\\xff\""},
        // invisible code points
        QuoteCase{"\xc2\x85", "\"\\u0085\""}, QuoteCase{"x\xe2\x80\xaey", "\"x\\u202ey\""},
        QuoteCase{"\xef\xbb\xbf", "\"\\ufeff\""}, QuoteCase{"\xf3\xa0\x80\x81", "\"\\U000e0001\""}));

// Unlike quoteText, quoteStart escapes valid UTF-8 as well, so C3 9F comes out as \xc3\x9f. The
// cut mark stands after the closing quote: 100 x's fit the default limit, the 101st is replaced by
// the dots.
TEST(QuoteStart, EscapesAndCuts) {
  // The explicit length 6 keeps the bytes after the leading NUL; in the raw strings a backslash
  // stands for itself.
  const std::vector<QuoteCase> cases = {
      {"", "\"\""},
      {"plain text 123", "\"plain text 123\""},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\r\n\t", R"("\r\n\t")"},
      {std::string("\0\x01\x1f\x7f\x80\xff", 6), R"("\x00\x01\x1f\x7f\x80\xff")"},
      {"gro\xc3\x9f", R"("gro\xc3\x9f")"},
      {std::string(100, 'x'), "\"" + std::string(100, 'x') + "\""},
      {std::string(101, 'x'), "\"" + std::string(100, 'x') + "\"..."},
  };
  for (const QuoteCase& c : cases) EXPECT_EQ(quoteStart(c.in), c.out);
  EXPECT_EQ(quoteStart("abcdef", 3), "\"abc\"...");
}

struct ErrnoCase {
  int err;
  const char* text;
};

void PrintTo(const ErrnoCase& c, std::ostream* os) { *os << c.err; }

class ErrnoDescription : public ::testing::TestWithParam<ErrnoCase> {};

// Both ways give the same texts: the C library's description and, where it
// has none, strerror_l in the C locale.
TEST_P(ErrnoDescription, Exact) {
  EXPECT_EQ(errnoText(GetParam().err), GetParam().text);
  EXPECT_EQ(errnoTextFromStrerror(GetParam().err), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ErrnoDescription,
    ::testing::Values(ErrnoCase{EACCES, "permission denied"}, ErrnoCase{ENOEXEC, "exec format error"},
                      ErrnoCase{ENOENT, "no such file or directory"}, ErrnoCase{ETXTBSY, "text file busy"},
                      ErrnoCase{E2BIG, "argument list too long"}, ErrnoCase{ENOMEM, "cannot allocate memory"},
                      ErrnoCase{EMFILE, "too many open files"}, ErrnoCase{ECHILD, "no child processes"},
                      ErrnoCase{EIO, "input/output error"}, ErrnoCase{EREMOTEIO, "remote i/o error"},
                      ErrnoCase{9999, "errno 9999"}, ErrnoCase{-1, "errno -1"}));

// C3 84 and C3 A4 are the UTF-8 forms of a capital and a small a-umlaut, which must still compare
// unequal.
TEST(EqualsNoCase, OnlyAsciiLettersFold) {
  EXPECT_TRUE(equalsNoCase("Content-Type", "content-TYPE"));
  EXPECT_FALSE(equalsNoCase("gzip", "gzi"));
  EXPECT_FALSE(equalsNoCase("\xc3\x84", "\xc3\xa4"));
}

// '@' and '[' are the neighbours of 'A' and 'Z' in ASCII, so a range check that is off by one
// fails here.
TEST(LowerAscii, OnlyAsciiLettersFold) {
  EXPECT_EQ(lowerAscii('A'), 'a');
  EXPECT_EQ(lowerAscii('Z'), 'z');
  EXPECT_EQ(lowerAscii('z'), 'z');
  EXPECT_EQ(lowerAscii('@'), '@');
  EXPECT_EQ(lowerAscii('['), '[');
  EXPECT_EQ(lowerAscii('\xc4'), '\xc4');
}

TEST(Contains, ByteForByte) {
  EXPECT_TRUE(contains("Kill Switch: disabled", "disabled"));
  EXPECT_TRUE(contains("abc", ""));
  EXPECT_FALSE(contains("Disabled", "disabled"));
  EXPECT_FALSE(contains("ab", "abc"));
}

// A length of 0 means that nothing was decoded, for empty as well as for invalid input; cp then
// has no meaning.
struct Utf8Case {
  std::string in;
  std::size_t length;
  std::uint32_t cp;
};

void PrintTo(const Utf8Case& c, std::ostream* os) { *os << quoteText(c.in); }

class DecodeUtf8 : public testing::TestWithParam<Utf8Case> {};

TEST_P(DecodeUtf8, LengthAndCodePoint) {
  const Utf8Case& c = GetParam();
  // Starts outside the Unicode range, so a decoder that forgets to write cp is caught even for the
  // NUL case, whose expected value is 0.
  std::uint32_t cp = 0xFFFFFFFF;
  EXPECT_EQ(decodeUtf8(c.in, cp), c.length);
  if (c.length != 0) {
    EXPECT_EQ(cp, c.cp);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DecodeUtf8,
                         testing::Values(Utf8Case{"", 0, 0}, Utf8Case{"a\xc3", 1, 0x61},
                                         Utf8Case{std::string(1, '\0'), 1, 0}, Utf8Case{"\xc3\xa4x", 2, 0xE4},
                                         Utf8Case{"\xe3\x81\xa9", 3, 0x3069}, Utf8Case{"\xf0\x9f\x98\x80", 4, 0x1F600},
                                         Utf8Case{"\xf4\x8f\xbf\xbf", 4, 0x10FFFF}, Utf8Case{"\x80", 0, 0},
                                         Utf8Case{"\xc1\xbf", 0, 0},          // overlong
                                         Utf8Case{"\xe0\x80\x80", 0, 0},      // overlong
                                         Utf8Case{"\xed\xa0\x80", 0, 0},      // surrogate
                                         Utf8Case{"\xf4\x90\x80\x80", 0, 0},  // beyond U+10FFFF
                                         Utf8Case{"\xe3\x81", 0, 0},          // truncated
                                         Utf8Case{"\xc3x", 0, 0}));

}  // namespace
}  // namespace morvik::common
