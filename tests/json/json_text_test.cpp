// Reading a value as text: the decoding of escapes (valid ones, surrogate
// pairs, and the invalid ones that stay as written), and the strict and
// lenient reads of values that are not strings.
#include <gtest/gtest.h>

#include <string>

#include "json/reader.h"
#include "support/exact_buffer.h"

namespace morvik::json {

using test::ExactBuffer;

namespace {

struct DecodeCase {
  std::string literal;  // a JSON string as written, quotes included
  std::string text;     // its decoded bytes
};

class DecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, StrictAndLenientReadsAgree) {
  const DecodeCase& c = GetParam();
  ExactBuffer buffer(c.literal);
  ReadResult result = readDocument(buffer.view());
  ASSERT_TRUE(result.document.has_value()) << result.error;
  const TextResult strict = readText(result.document->root());
  EXPECT_TRUE(strict.ok);
  EXPECT_EQ(strict.text, c.text);
  EXPECT_EQ(readTextLenient(result.document->root()), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Escapes, DecodeTest,
    testing::Values(
        DecodeCase{R"("")", ""}, DecodeCase{R"("192.0.2.7")", "192.0.2.7"},
        DecodeCase{R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"}, DecodeCase{R"("Z\u00fcrich")", "Z\xc3\xbcrich"},
        DecodeCase{R"("Z\u00FCrich")", "Z\xc3\xbcrich"}, DecodeCase{R"("a\/b")", "a/b"},
        DecodeCase{R"("\u0041\u007f\u0080\u07ff\u0800\u20ac\uffff")",
                   "A\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xe2\x82\xac\xef\xbf\xbf"},
        DecodeCase{R"("\u0000")", std::string("\0", 1)},
        // Surrogate pairs, and pairs of \u escapes that are not one.
        DecodeCase{R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"}, DecodeCase{R"("\uD834\uDD1E")", "\xf0\x9d\x84\x9e"},
        DecodeCase{R"("\udbff\udfff")", "\xf4\x8f\xbf\xbf"}, DecodeCase{R"("\ud800\u0041")", "\xef\xbf\xbd"},
        DecodeCase{R"("\udc00\ud800")", "\xef\xbf\xbd"}, DecodeCase{R"("\ud800\ud800x")", "\xef\xbf\xbdx"},
        DecodeCase{R"("\udc00\udc00\udc00")", "\xef\xbf\xbd\\udc00"},
        // A surrogate escape with no \u escape right behind it stays as written.
        DecodeCase{R"("\ud800")", "\\ud800"}, DecodeCase{R"("\uDC00x")", "\\uDC00x"},
        DecodeCase{R"("\ud800\n")", "\\ud800\n"}, DecodeCase{R"("\ud800 \udc00")", "\\ud800 \\udc00"},
        DecodeCase{R"("\ud800\u12")", "\\ud800\\u12"}, DecodeCase{R"("\ud800\"")", "\\ud800\""},
        // Invalid escapes stay as written, backslash included.
        DecodeCase{R"("\x41")", "\\x41"}, DecodeCase{R"("\a\q\0\ ")", "\\a\\q\\0\\ "},
        DecodeCase{R"("\U0041")", "\\U0041"}, DecodeCase{R"("\u")", "\\u"}, DecodeCase{R"("\u12G4")", "\\u12G4"},
        DecodeCase{R"("\u00e")", "\\u00e"}, DecodeCase{"\"\\\xc3\xa9\"", "\\\xc3\xa9"}, DecodeCase{R"("\\x")", "\\x"},
        // Bytes without escapes pass unchanged, even when they are not UTF-8.
        DecodeCase{"\"\xc3\xbc \xf0\x9f\x98\x80 \xff\xfe \x7f\"", "\xc3\xbc \xf0\x9f\x98\x80 \xff\xfe \x7f"}));

struct KindCase {
  std::string document;
  std::string error;
};

class NotAStringTest : public testing::TestWithParam<KindCase> {};

TEST_P(NotAStringTest, StrictReadNamesTheKindLenientReadIsEmpty) {
  const KindCase& c = GetParam();
  ExactBuffer buffer(c.document);
  ReadResult result = readDocument(buffer.view());
  ASSERT_TRUE(result.document.has_value()) << result.error;
  const TextResult strict = readText(result.document->root());
  EXPECT_FALSE(strict.ok);
  EXPECT_EQ(strict.text, c.error);
  EXPECT_EQ(readTextLenient(result.document->root()), "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, NotAStringTest,
                         testing::Values(KindCase{"null", "cannot read null as a string"},
                                         KindCase{"true", "cannot read true as a string"},
                                         KindCase{"false", "cannot read false as a string"},
                                         KindCase{"-1.5e3", "cannot read a number as a string"},
                                         KindCase{"{\"ip\":\"x\"}", "cannot read an object as a string"},
                                         KindCase{"[\"x\"]", "cannot read an array as a string"}));

}  // namespace
}  // namespace morvik::json
