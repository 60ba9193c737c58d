// Reading a document: what reads, what the top-level value is, and the exact
// failure text (what went wrong and where reading stopped) of what does not.
#include <gtest/gtest.h>

#include <string>

#include "json/reader.h"
#include "support/exact_buffer.h"

namespace morvik::json {

using test::ExactBuffer;

namespace {

// Feeds byte strings to readDocument and checks both halves of the result: either a document whose
// root has the expected kind and raw text, with an empty error, or no document and an exact error
// text. Two parameterized suites hold the inputs that read and the inputs that fail. Separate
// tests probe the nesting limit from both sides and sweep the 256 one-byte documents. Inputs pass
// through an ExactBuffer, which stays alive for as long as the result is used.
struct ReadCase {
  std::string input;
  Kind kind;
  std::string raw;  // the top-level value as written
};

class ReadsTest : public testing::TestWithParam<ReadCase> {};

// White space around the top-level value is skipped and is not part of raw, while white space
// inside it is kept: " \t\r\n{ }\n\r\t " must give "{ }".
TEST_P(ReadsTest, GivesTheTopLevelValue) {
  const ReadCase& c = GetParam();
  ExactBuffer buffer(c.input);
  ReadResult result = readDocument(buffer.view());
  // Must be an ASSERT: root() below goes through the optional, which holds nothing after a failed
  // read. The reader's own error is printed to show why.
  ASSERT_TRUE(result.document.has_value()) << result.error;
  EXPECT_EQ(result.error, "");
  const Value root = result.document->root();
  EXPECT_EQ(root.kind, c.kind);
  // Raw text is compared byte for byte, so numbers must come back as written: "-0" keeps its sign,
  // "1E-2" its capital E, and the 30-digit integer every digit.
  EXPECT_EQ(std::string(root.raw), c.raw);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, ReadsTest,
    testing::Values(ReadCase{"{}", Kind::Object, "{}"}, ReadCase{" \t\r\n{ }\n\r\t ", Kind::Object, "{ }"},
                    ReadCase{"[]", Kind::Array, "[]"},
                    ReadCase{"[1, [2, {\"a\": [true, false, null]}], \"x\"]", Kind::Array,
                             "[1, [2, {\"a\": [true, false, null]}], \"x\"]"},
                    ReadCase{"\"ip\"", Kind::String, "\"ip\""}, ReadCase{"\"\"", Kind::String, "\"\""},
                    ReadCase{"null", Kind::Null, "null"}, ReadCase{"true", Kind::True, "true"},
                    ReadCase{" false ", Kind::False, "false"}, ReadCase{"0", Kind::Number, "0"},
                    ReadCase{"-0", Kind::Number, "-0"}, ReadCase{"-12.5e+3", Kind::Number, "-12.5e+3"},
                    ReadCase{"1E-2", Kind::Number, "1E-2"},
                    ReadCase{"123456789012345678901234567890", Kind::Number, "123456789012345678901234567890"},
                    // Invalid escapes, raw UTF-8 and stray bytes inside strings read.
                    ReadCase{"\"\\x\\q\\u12G4\\ud800\"", Kind::String, "\"\\x\\q\\u12G4\\ud800\""},
                    ReadCase{"\"\xc3\xbc\xff\x7f\"", Kind::String, "\"\xc3\xbc\xff\x7f\""},
                    ReadCase{"{\"a\":{\"b\":{}},\"c\":[[]]}", Kind::Object, "{\"a\":{\"b\":{}},\"c\":[[]]}"}));

struct FailCase {
  // A std::string carries its own length, so an input can hold a zero byte. The "[\0]" case passes
  // the length 3 for that reason; built from the bare literal it would end after "[" and fail with
  // a different text.
  std::string input;
  // The whole message, compared exactly. Offsets count bytes from zero and point at the offending
  // byte: in "[1,]" the ']' is at 3. When the input ends too early the offset is its length, so
  // "[1," also gives 3.
  std::string error;
};

class FailsTest : public testing::TestWithParam<FailCase> {};

TEST_P(FailsTest, SaysWhatAndWhere) {
  const FailCase& c = GetParam();
  ExactBuffer buffer(c.input);
  ReadResult result = readDocument(buffer.view());
  EXPECT_FALSE(result.document.has_value());
  EXPECT_EQ(result.error, c.error);
}

// The wording depends on what was complete when the bad byte came. In "01" the 0 is already a
// whole number, so the 1 is reported as following the top-level value; in "[0x1]" the x likewise
// follows an array element. In "[\"\\\"]" the escaped quote does not close the string, which
// therefore runs through the ']' to the end at offset 5.
INSTANTIATE_TEST_SUITE_P(
    Documents, FailsTest,
    testing::Values(
        // Nothing, or white space only.
        FailCase{"", "unexpected end of JSON input at offset 0"},
        FailCase{" \t\r\n", "unexpected end of JSON input at offset 4"},
        // Anything after the top-level value.
        FailCase{"{}{}", "invalid character '{' after top-level value at offset 2"},
        FailCase{"{\"ip\":\"a\"} {\"ip\":\"b\"}", "invalid character '{' after top-level value at offset 11"},
        FailCase{"{} x", "invalid character 'x' after top-level value at offset 3"},
        FailCase{"1 2", "invalid character '2' after top-level value at offset 2"},
        FailCase{"01", "invalid character '1' after top-level value at offset 1"},
        FailCase{"{}\x0c", "invalid character '\\x0c' after top-level value at offset 2"},
        // Structure.
        FailCase{"{", "unexpected end of JSON input at offset 1"},
        FailCase{"[1,", "unexpected end of JSON input at offset 3"},
        FailCase{"{\"a\":1", "unexpected end of JSON input at offset 6"},
        FailCase{"[1,]", "invalid character ']' looking for beginning of value at offset 3"},
        FailCase{"[,1]", "invalid character ',' looking for beginning of value at offset 1"},
        FailCase{"{\"a\":1,}", "invalid character '}' looking for beginning of object key string at offset 7"},
        FailCase{"{1:2}", "invalid character '1' looking for beginning of object key string at offset 1"},
        FailCase{"{'a':2}", "invalid character '\\'' looking for beginning of object key string at offset 1"},
        FailCase{"{\"a\" 1}", "invalid character '1' after object key at offset 5"},
        FailCase{"{\"a\":1 \"b\":2}", "invalid character '\"' after object key:value pair at offset 7"},
        FailCase{"{\"a\":1]", "invalid character ']' after object key:value pair at offset 6"},
        FailCase{"[1 2]", "invalid character '2' after array element at offset 3"},
        FailCase{"[1}", "invalid character '}' after array element at offset 2"},
        FailCase{"]", "invalid character ']' looking for beginning of value at offset 0"},
        // Bytes that are no value; quoted with escapes, so the text stays one line.
        FailCase{"x", "invalid character 'x' looking for beginning of value at offset 0"},
        FailCase{"\n\n\\", "invalid character '\\\\' looking for beginning of value at offset 2"},
        FailCase{"\x01", "invalid character '\\x01' looking for beginning of value at offset 0"},
        FailCase{"\xef\xbb\xbf{}", "invalid character '\\xef' looking for beginning of value at offset 0"},
        FailCase{"\x0b[]", "invalid character '\\x0b' looking for beginning of value at offset 0"},
        FailCase{std::string("[\0]", 3), "invalid character '\\x00' looking for beginning of value at offset 1"},
        // Literals.
        FailCase{"tru", "unexpected end of JSON input at offset 3"},
        FailCase{"trUe", "invalid character 'U' in literal true (expecting 'u') at offset 2"},
        FailCase{"nul", "unexpected end of JSON input at offset 3"},
        FailCase{"fals\n", "invalid character '\\n' in literal false (expecting 'e') at offset 4"},
        FailCase{"True", "invalid character 'T' looking for beginning of value at offset 0"},
        // Numbers.
        FailCase{"-", "unexpected end of JSON input at offset 1"},
        FailCase{"-a", "invalid character 'a' in numeric literal at offset 1"},
        FailCase{"1.", "unexpected end of JSON input at offset 2"},
        FailCase{"1.e3", "invalid character 'e' in numeric literal at offset 2"},
        FailCase{"1e", "unexpected end of JSON input at offset 2"},
        FailCase{"1e+", "unexpected end of JSON input at offset 3"},
        FailCase{"[1e+x]", "invalid character 'x' in numeric literal at offset 4"},
        FailCase{".5", "invalid character '.' looking for beginning of value at offset 0"},
        FailCase{"+1", "invalid character '+' looking for beginning of value at offset 0"},
        FailCase{"[0x1]", "invalid character 'x' after array element at offset 2"},
        // Strings.
        FailCase{"\"abc", "unexpected end of JSON input at offset 4"},
        FailCase{"\"abc\\", "unexpected end of JSON input at offset 5"},
        FailCase{"[\"\\\"]", "unexpected end of JSON input at offset 5"},
        FailCase{"\"a\nb\"", "invalid character '\\n' in string literal at offset 2"},
        FailCase{"\"a\tb\"", "invalid character '\\t' in string literal at offset 2"},
        FailCase{"{\"a\rb\":1}", "invalid character '\\r' in string literal at offset 3"},
        FailCase{"\"\\\x01\"", "invalid character '\\x01' in string escape code at offset 2"}));

// The deepest nesting that must still read, once with arrays alone and once with objects around an
// array, as both kinds count towards the same limit.
TEST(ReadDocumentDepth, ReadsThreeHundredLevels) {
  const std::string doc = std::string(300, '[') + std::string(300, ']');
  ExactBuffer buffer(doc);
  EXPECT_TRUE(readDocument(buffer.view()).document.has_value());

  // 299 objects, each the value of the one around it, with "[]" innermost as level 300. A limit
  // that counted objects and arrays separately would not be exercised by this document.
  const std::string objects = [] {
    std::string s;
    for (int i = 0; i < 299; ++i) s += "{\"a\":";
    s += "[]";
    for (int i = 0; i < 299; ++i) s += "}";
    return s;
  }();
  ExactBuffer objectBuffer(objects);
  EXPECT_TRUE(readDocument(objectBuffer.view()).document.has_value());
}

TEST(ReadDocumentDepth, FailsAtTheThreeHundredFirstLevel) {
  // Closed or not, deep or very deep: reading stops at the opening bracket
  // of level 301, before it goes any deeper.
  for (const std::string& doc :
       {std::string(301, '[') + std::string(301, ']'), std::string(301, '['), std::string(1000000, '[')}) {
    // Traces the size, not the text, which can be a million bytes long. The sizes 602, 301 and
    // 1000000 tell the three documents apart.
    SCOPED_TRACE(doc.size());
    ExactBuffer buffer(doc);
    ReadResult result = readDocument(buffer.view());
    EXPECT_FALSE(result.document.has_value());
    // The brackets at offsets 0 to 299 open levels 1 to 300, so the one at offset 300 is the first
    // too many. The two unclosed documents must give this text too, not the one for an early end
    // of input.
    EXPECT_EQ(result.error, "nesting deeper than 300 levels at offset 300");
  }
  std::string keyed;
  // Each round adds five bytes and one level. The 301st brace therefore stands at 300 * 5 = 1500,
  // the offset expected below.
  for (int i = 0; i < 301; ++i) keyed += "{\"k\":";
  ExactBuffer buffer(keyed);
  EXPECT_EQ(readDocument(buffer.view()).error, "nesting deeper than 300 levels at offset 1500");
}

TEST(ReadDocumentFailureText, IsOneLineForAnyByte) {
  // Every byte that cannot start a value is quoted printable.
  for (int c = 0; c < 256; ++c) {
    // The count-and-character constructor makes a one-byte document even for c = 0, where a C
    // string would be empty.
    const std::string doc(1, static_cast<char>(c));
    ExactBuffer buffer(doc);
    ReadResult result = readDocument(buffer.view());
    // Some single bytes are whole documents, such as the digit 0, and leave no failure text to
    // check.
    if (result.document) continue;
    for (char ch : result.error) {
      // Where char is signed, bytes from 0x80 up would be negative; as unsigned char they compare
      // as 128 to 255.
      const auto b = static_cast<unsigned char>(ch);
      // Allows 0x20 to 0x7e only, which rules out line breaks, other control bytes, DEL and
      // anything outside ASCII. The input byte 0x01, for one, has to appear as the four characters
      // \x01.
      EXPECT_TRUE(b >= 0x20 && b < 0x7f) << "byte " << c << " gives " << result.error;
    }
  }
}

}  // namespace
}  // namespace morvik::json
