/*
 * Feeds literal byte strings to the response head parser and checks its three outcomes: a complete
 * head with its fields and byte count, a wait for more bytes, or an error with its exact text. Two
 * tables drive the parameterized tests. Good rows are also cut at every shorter length and bad
 * rows are fed at every length, so the answers on a growing buffer are checked along with those on
 * a full one. Calls to the parser go through one helper. The tests after the tables cover the size
 * limits, a CR at the end of the input, and two heads in a row.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "http/head.h"
#include "support/exact_buffer.h"

namespace morvik::http {
namespace {

using test::ExactBuffer;

// The buffer is destroyed on return while the callers still read the result, so nothing in
// HeadParse may point into the parsed bytes. A field turned into a view of the input would dangle
// here.
HeadParse parseExact(std::string_view bytes) {
  ExactBuffer buffer(bytes);
  return parseHead(buffer.view());
}

struct HeadCase {
  const char* name;
  std::string input;
  int status;
  // Unset means the header is absent, an empty string that it came without a value:
  // "noContentType" expects {} and "emptyContentType" expects "". The test tells the two apart, so
  // they can't be swapped in a row.
  std::optional<std::string> contentType;
  std::optional<std::string> contentEncoding;
  // True when chunked is the last transfer coding, whether or not a body follows:
  // "status304Chunked" expects true here together with BodyKind::none.
  bool chunked;
  // Holds the number sent even when it does not frame the body: 7 in the 204 row, 9 in
  // "chunkedBeatsLength". Repeats are compared as numbers, so 5 followed by 005 gives 5.
  std::optional<std::uint64_t> contentLength;
  // The rows fix an order of precedence. Statuses 100, 199, 204 and 304 have no body whatever the
  // headers say. Next, a final chunked coding beats a length. Next, another final coding runs
  // until close, even beside Content-Length: 4 in "chunkedNotLast"; identity does not count as
  // one. After that the length decides, and without one the body runs until close.
  BodyKind kind;
  std::size_t bodyBytes = 0;  // bytes of input after the head
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// HeadCase. Without it, a failing row would be printed as a dump of the object's bytes instead of
// its name.
void PrintTo(const HeadCase& c, std::ostream* os) { *os << c.name; }

// The table is built on the first call and lives until the program exits, so the test registration
// below can use it during static initialization without depending on the order of globals.
const std::vector<HeadCase>& headCases() {
  // A continuation line is joined to the value with one blank in place of the line end and the
  // blanks around it: "text/plain;" and " \t charset=utf-8" give "text/plain; charset=utf-8". If
  // it holds only blanks, the value stays as it was. In "foldBreaksChunked" the joined value is no
  // longer the word chunked, so the body runs until close. The largest status, 2147483647, and the
  // largest length, 18446744073709551615, are the last that fit a 32-bit int and a 64-bit unsigned
  // number; the error table has the next number up for both.
  static const std::vector<HeadCase> cases = {
      {"status0", "HTTP/1.1 0 Zero\r\n\r\n", 0, {}, {}, false, {}, BodyKind::untilClose},
      {"status100", "HTTP/1.1 100 Continue\r\n\r\n", 100, {}, {}, false, {}, BodyKind::none},
      {"status199", "HTTP/1.1 199 Odd\r\nContent-Length: 5\r\n\r\n", 199, {}, {}, false, 5, BodyKind::none},
      {"status204WithLength",
       "HTTP/1.1 204 No Content\r\nContent-Length: 7\r\n\r\n",
       204,
       {},
       {},
       false,
       7,
       BodyKind::none},
      {"status304Chunked",
       "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n",
       304,
       {},
       {},
       true,
       {},
       BodyKind::none},
      {"status301",
       "HTTP/1.1 301 Moved\r\nLocation: https://x/\r\nContent-Length: 0\r\n\r\n",
       301,
       {},
       {},
       false,
       0,
       BodyKind::length},
      {"status200", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", 200, {}, {}, false, 3, BodyKind::length, 3},
      {"statusLeadingZeros", "HTTP/1.1 000200 OK\r\n\r\n", 200, {}, {}, false, {}, BodyKind::untilClose},
      {"statusLargest", "HTTP/1.1 2147483647 Big\r\n\r\n", 2147483647, {}, {}, false, {}, BodyKind::untilClose},
      {"oneDigitStatus", "HTTP/1.1 2\r\n\r\n", 2, {}, {}, false, {}, BodyKind::untilClose},
      {"noReason", "HTTP/1.1 200\r\n\r\n", 200, {}, {}, false, {}, BodyKind::untilClose},
      {"emptyReason", "HTTP/1.1 200 \r\n\r\n", 200, {}, {}, false, {}, BodyKind::untilClose},
      {"reasonWithBlanksAndBytes",
       "HTTP/1.1 500 Fehler\tgro\xc3\x9f  x\r\n\r\n",
       500,
       {},
       {},
       false,
       {},
       BodyKind::untilClose},
      {"otherProtocolName", "ICY 200 OK\r\n\r\n", 200, {}, {}, false, {}, BodyKind::untilClose},
      {"noContentType", "HTTP/1.1 200 OK\r\nServer: x\r\n\r\n", 200, {}, {}, false, {}, BodyKind::untilClose},
      {"emptyContentType", "HTTP/1.1 200 OK\r\nContent-Type:\r\n\r\n", 200, "", {}, false, {}, BodyKind::untilClose},
      {"blankContentType",
       "HTTP/1.1 200 OK\r\nContent-Type:  \t \r\n\r\n",
       200,
       "",
       {},
       false,
       {},
       BodyKind::untilClose},
      {"contentTypeTrimmed",
       "HTTP/1.1 200 OK\r\nContent-Type: \t text/plain ; charset=utf-8 \t\r\n\r\n",
       200,
       "text/plain ; charset=utf-8",
       {},
       false,
       {},
       BodyKind::untilClose},
      {"contentTypeNoBlank",
       "HTTP/1.1 200 OK\r\nContent-Type:text/plain\r\n\r\n",
       200,
       "text/plain",
       {},
       false,
       {},
       BodyKind::untilClose},
      {"lastContentTypeCounts",
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\ncontent-type: application/json\r\n\r\n",
       200,
       "application/json",
       {},
       false,
       {},
       BodyKind::untilClose},
      {"lastEmptyContentTypeCounts",
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Type:\r\n\r\n",
       200,
       "",
       {},
       false,
       {},
       BodyKind::untilClose},
      {"headerNamesAnyCase",
       "HTTP/1.1 200 OK\r\nCONTENT-TYPE: a/b\r\ncOnTeNt-EnCoDiNg: GZIP\r\ncontent-length: 2\r\n\r\n", 200, "a/b",
       "GZIP", false, 2, BodyKind::length},
      {"lastContentEncodingCounts",
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Encoding: br\r\n\r\n",
       200,
       {},
       "br",
       false,
       {},
       BodyKind::untilClose},
      {"caseOfValueKept",
       "HTTP/1.1 200 OK\r\nContent-Type: TEXT/Plain\r\n\r\n",
       200,
       "TEXT/Plain",
       {},
       false,
       {},
       BodyKind::untilClose},
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       200,
       {},
       {},
       true,
       {},
       BodyKind::chunked,
       5},
      {"chunkedAnyCase",
       "HTTP/1.1 200 OK\r\ntransfer-encoding: ChUnKeD\r\n\r\n",
       200,
       {},
       {},
       true,
       {},
       BodyKind::chunked},
      {"chunkedLastOfList",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip , chunked\r\n\r\n",
       200,
       {},
       {},
       true,
       {},
       BodyKind::chunked},
      {"chunkedOverSeveralHeaders",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n",
       200,
       {},
       {},
       true,
       {},
       BodyKind::chunked},
      {"chunkedNotLast",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\nContent-Length: 4\r\n\r\n",
       200,
       {},
       {},
       false,
       4,
       BodyKind::untilClose},
      {"chunkedchunkedIsNotChunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunkedchunked\r\n\r\n",
       200,
       {},
       {},
       false,
       {},
       BodyKind::untilClose},
      {"chunkedWithParameter",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked;q=1\r\n\r\n",
       200,
       {},
       {},
       true,
       {},
       BodyKind::chunked},
      {"identityIsNoCoding",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\nContent-Length: 4\r\n\r\n",
       200,
       {},
       {},
       false,
       4,
       BodyKind::length},
      {"chunkedBeatsLength",
       "HTTP/1.1 200 OK\r\nContent-Length: 9\r\nTransfer-Encoding: chunked\r\n\r\n",
       200,
       {},
       {},
       true,
       9,
       BodyKind::chunked},
      {"lengthZero", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 200, {}, {}, false, 0, BodyKind::length},
      {"lengthLargest",
       "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551615\r\n\r\n",
       200,
       {},
       {},
       false,
       18446744073709551615ull,
       BodyKind::length},
      {"lengthWithTabs", "HTTP/1.1 200 OK\r\nContent-Length:\t42\t\r\n\r\n", 200, {}, {}, false, 42, BodyKind::length},
      {"lengthRepeatedSame",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 005\r\n\r\n",
       200,
       {},
       {},
       false,
       5,
       BodyKind::length},
      {"leadingEmptyLines",
       "\r\n\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx",
       200,
       {},
       {},
       false,
       1,
       BodyKind::length,
       1},
      {"lfOnlyLines",
       "HTTP/1.1 200 OK\nContent-Type: text/plain\nContent-Length: 2\n\nhi",
       200,
       "text/plain",
       {},
       false,
       2,
       BodyKind::length,
       2},
      {"mixedLineEnds", "HTTP/1.1 200 OK\nContent-Type: a\r\n\nrest", 200, "a", {}, false, {}, BodyKind::untilClose, 4},
      {"foldedValue",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain;\r\n \t charset=utf-8\r\n\r\n",
       200,
       "text/plain; charset=utf-8",
       {},
       false,
       {},
       BodyKind::untilClose},
      {"foldedEmptyLineKeepsValue",
       "HTTP/1.1 200 OK\r\nContent-Type: a\r\n \r\n\r\n",
       200,
       "a",
       {},
       false,
       {},
       BodyKind::untilClose},
      {"foldBreaksChunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n  abc\r\n\r\n",
       200,
       {},
       {},
       false,
       {},
       BodyKind::untilClose},
      {"colonInValue",
       "HTTP/1.1 200 OK\r\nContent-Type: a:b: c\r\n\r\n",
       200,
       "a:b: c",
       {},
       false,
       {},
       BodyKind::untilClose},
      {"bodyLooksLikeHead",
       "HTTP/1.1 200 OK\r\n\r\nHTTP/1.1 500 No\r\n\r\n",
       200,
       {},
       {},
       false,
       {},
       BodyKind::untilClose,
       19},
  };
  return cases;
}

class HeadTable : public testing::TestWithParam<HeadCase> {};

TEST_P(HeadTable, ParsesFieldsAndFraming) {
  const HeadCase& c = GetParam();
  HeadParse r = parseExact(c.input);
  // Stops the row here on any other status, since the fields checked below mean something only for
  // a complete head. The parser's own error text is printed as the reason.
  ASSERT_EQ(r.status, ParseStatus::complete) << r.error;
  // The count ends right after the empty line. In "status200" the input has 41 bytes, 3 of them
  // body, so 38 are consumed. Empty lines ahead of the status line are included:
  // "leadingEmptyLines" has 44 bytes and 1 of body, which gives 43.
  EXPECT_EQ(r.consumed, c.input.size() - c.bodyBytes);
  EXPECT_EQ(r.head.status, c.status);
  EXPECT_EQ(r.head.contentType, c.contentType);
  EXPECT_EQ(r.head.contentEncoding, c.contentEncoding);
  EXPECT_EQ(r.head.chunked, c.chunked);
  EXPECT_EQ(r.head.contentLength, c.contentLength);
  EXPECT_EQ(bodyKind(r.head), c.kind);
  EXPECT_TRUE(r.error.empty());
}

TEST_P(HeadTable, EveryShorterPrefixIsIncomplete) {
  const HeadCase& c = GetParam();
  // Relies on bodyBytes being right: if a row with a body left it at 0, the loop would reach the
  // full head and meet a complete result.
  std::size_t headBytes = c.input.size() - c.bodyBytes;
  // Stops one short of the head's length, as that many bytes already give a complete head. It
  // starts at 0, so empty input is covered as well.
  for (std::size_t n = 0; n < headBytes; ++n) {
    HeadParse r = parseExact(std::string_view(c.input).substr(0, n));
    ASSERT_EQ(r.status, ParseStatus::incomplete) << "prefix of " << n << " bytes: " << r.error;
    // Nothing is consumed until the head is whole, not even leading empty lines. A caller
    // therefore keeps its bytes and parses again from the start when more arrive.
    EXPECT_EQ(r.consumed, 0u);
  }
}

// The row's name becomes part of the test's name, so it must be unique within its table and made
// of letters and digits only; GoogleTest rejects duplicates and names with other characters such
// as blanks or dashes.
INSTANTIATE_TEST_SUITE_P(Heads, HeadTable, testing::ValuesIn(headCases()),
                         [](const testing::TestParamInfo<HeadCase>& info) { return std::string(info.param.name); });

struct ErrorCase {
  const char* name;
  // A literal converted to std::string ends at its first NUL, so a row with a NUL inside must pass
  // its length, as "nulInReason" does with 20.
  std::string input;
  // The complete text, compared byte for byte. Rows written as raw literals show escapes as they
  // appear in the message: \r there is a backslash and an r, not a CR.
  std::string error;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

const std::vector<ErrorCase>& errorCases() {
  // The quoted part starts at the beginning of the input, not at the faulty line, and goes on past
  // that line: "lengthConflict" also quotes the Server header after it. It is cut after 100 input
  // bytes, counted before escaping. In "quotedStartIsCut" the status line takes 17 bytes and
  // "X-Long: " 8, which leaves 75 of the 200 v's, and the dots after the closing quote mark the
  // cut.
  static const std::vector<ErrorCase> cases = {
      {"extraBlankBeforeStatus", "HTTP/1.1  200 OK\r\n\r\n",
       R"(error when reading response headers: cannot parse the status line: missing status code; received "HTTP/1.1  200 OK\r\n\r\n")"},
      {"noBlankInStatusLine", "HTTP/1.1\r\n\r\n",
       R"(error when reading response headers: cannot parse the status line: no blank after the protocol name; received "HTTP/1.1\r\n\r\n")"},
      {"tabAfterProtocol", "HTTP/1.1\t200 OK\r\n\r\n",
       R"(error when reading response headers: cannot parse the status line: control byte in the protocol name; received "HTTP/1.1\t200 OK\r\n\r\n")"},
      {"blankFirst", " HTTP/1.1 200 OK\r\n\r\n",
       R"(error when reading response headers: cannot parse the status line: empty protocol name; received " HTTP/1.1 200 OK\r\n\r\n")"},
      {"crBeforeStatusLine", "\rHTTP/1.1 200 OK\r\n\r\n",
       R"(error when reading response headers: cannot parse the status line: control byte in the protocol name; received "\rHTTP/1.1 200 OK\r\n\r\n")"},
      {"letterInStatus", "HTTP/1.1 20x OK\r\n\r\n",
       R"(error when reading response headers: cannot parse the status line: unexpected byte after the status code; received "HTTP/1.1 20x OK\r\n\r\n")"},
      {"noStatus", "HTTP/1.1 OK\r\n\r\n",
       R"(error when reading response headers: cannot parse the status line: missing status code; received "HTTP/1.1 OK\r\n\r\n")"},
      {"statusJustOverInt", "HTTP/1.1 2147483648 OK\r\n\r\n",
       R"(error when reading response headers: cannot parse the status line: status code out of range; received "HTTP/1.1 2147483648 OK\r\n\r\n")"},
      {"statusFarOverInt", "HTTP/1.1 99999999999999999999999999 OK\r\n\r\n",
       R"(error when reading response headers: cannot parse the status line: status code out of range; received "HTTP/1.1 99999999999999999999999999 OK\r\n\r\n")"},
      {"bareCrInStatusLine", "HTTP/1.1 200 OK\rContent-Length: 0\r\n\r\n",
       R"(error when reading response headers: cannot parse the status line: control byte in the reason text; received "HTTP/1.1 200 OK\rContent-Length: 0\r\n\r\n")"},
      {"nulInReason", std::string("HTTP/1.1 200 O\0K\r\n\r\n", 20),
       R"(error when reading response headers: cannot parse the status line: control byte in the reason text; received "HTTP/1.1 200 O\x00K\r\n\r\n")"},
      {"headerWithoutColon", "HTTP/1.1 200 OK\r\nServer\r\n\r\n",
       R"(error when reading response headers: cannot parse header "Server": no colon; received "HTTP/1.1 200 OK\r\nServer\r\n\r\n")"},
      {"emptyHeaderName", "HTTP/1.1 200 OK\r\n: x\r\n\r\n",
       R"(error when reading response headers: cannot parse header ": x": empty header name; received "HTTP/1.1 200 OK\r\n: x\r\n\r\n")"},
      {"blankInHeaderName", "HTTP/1.1 200 OK\r\nen-US Content-Type: text/xml\r\n\r\n",
       R"(error when reading response headers: cannot parse header "en-US Content-Type: text/xml": invalid byte in header name; received "HTTP/1.1 200 OK\r\nen-US Content-Type: text/xml\r\n\r\n")"},
      {"blankBeforeColon", "HTTP/1.1 200 OK\r\nContent-Type : a\r\n\r\n",
       R"(error when reading response headers: cannot parse header "Content-Type : a": invalid byte in header name; received "HTTP/1.1 200 OK\r\nContent-Type : a\r\n\r\n")"},
      {"bareCrInHeader", "HTTP/1.1 200 OK\r\nFoo: 1\rBar: 2\r\n\r\n",
       R"(error when reading response headers: cannot parse header "Foo: 1\rBar: 2": control byte in header value; received "HTTP/1.1 200 OK\r\nFoo: 1\rBar: 2\r\n\r\n")"},
      {"escapeInHeaderValue", "HTTP/1.1 200 OK\r\nX: \x1b[31m\r\n\r\n",
       R"(error when reading response headers: cannot parse header "X: \x1b[31m": control byte in header value; received "HTTP/1.1 200 OK\r\nX: \x1b[31m\r\n\r\n")"},
      {"continuationFirst", "HTTP/1.1 200 OK\r\n Host: foo\r\n\r\n",
       R"(error when reading response headers: cannot parse header " Host: foo": continuation line without a header before it; received "HTTP/1.1 200 OK\r\n Host: foo\r\n\r\n")"},
      {"lengthNotDigits", "HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n",
       R"(error when reading response headers: cannot parse header "Content-Length: abc": Content-Length is not a decimal number; received "HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n")"},
      {"lengthNegative", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n",
       R"(error when reading response headers: cannot parse header "Content-Length: -1": Content-Length is not a decimal number; received "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n")"},
      {"lengthList", "HTTP/1.1 200 OK\r\nContent-Length: 5, 5\r\n\r\n",
       R"(error when reading response headers: cannot parse header "Content-Length: 5, 5": Content-Length is not a decimal number; received "HTTP/1.1 200 OK\r\nContent-Length: 5, 5\r\n\r\n")"},
      {"lengthEmpty", "HTTP/1.1 200 OK\r\nContent-Length: \r\n\r\n",
       R"(error when reading response headers: cannot parse header "Content-Length: ": Content-Length is empty; received "HTTP/1.1 200 OK\r\nContent-Length: \r\n\r\n")"},
      {"lengthOverflow", "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n\r\n",
       R"(error when reading response headers: cannot parse header "Content-Length: 18446744073709551616": Content-Length is too large; received "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n\r\n")"},
      {"lengthConflict", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\nServer: x\r\n\r\n",
       R"(error when reading response headers: cannot parse header "Content-Length: 6": Content-Length differs from an earlier one; received "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\nServer: x\r\n\r\n")"},
      {"lengthConflictWithChunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n",
       R"(error when reading response headers: cannot parse header "Content-Length: 6": Content-Length differs from an earlier one; received "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n")"},
      {"quotedStartIsCut", "HTTP/1.1 200 OK\r\nX-Long: " + std::string(200, 'v') + "\r\nbad line\r\n\r\n",
       "error when reading response headers: cannot parse header \"bad line\": no colon; received "
       "\"HTTP/1.1 200 OK\\r\\nX-Long: " +
           std::string(75, 'v') + "\"..."},
  };
  return cases;
}

class HeadErrorTable : public testing::TestWithParam<ErrorCase> {};

TEST_P(HeadErrorTable, GivesOneLineText) {
  const ErrorCase& c = GetParam();
  HeadParse r = parseExact(c.input);
  ASSERT_EQ(r.status, ParseStatus::error);
  EXPECT_EQ(r.error, c.error);
  // Bytes from the peer are quoted in the text, so this holds only as long as CR and LF are
  // escaped there.
  EXPECT_EQ(r.error.find_first_of("\r\n"), std::string::npos);
}

// The fault shows as soon as its line is complete, before the head ends, so
// a peer that never ends its head still gets an answer.
TEST_P(HeadErrorTable, ReportedOnceTheLineIsComplete) {
  const ErrorCase& c = GetParam();
  // Once set, it stays set for the rest of the loop, which turns the check into a rule on order:
  // after the first error, every longer prefix must give an error too.
  bool sawError = false;
  // Runs up to and including the full size, so the last round parses the whole input. Only the
  // status is compared, because the quoted bytes in the error text grow with the prefix.
  for (std::size_t n = 0; n <= c.input.size(); ++n) {
    HeadParse r = parseExact(std::string_view(c.input).substr(0, n));
    ASSERT_NE(r.status, ParseStatus::complete) << "prefix of " << n << " bytes";
    if (r.status == ParseStatus::error) {
      sawError = true;
    } else {
      // Can't fail at n = 0, where sawError is still false, so the n - 1 in the message never
      // wraps.
      ASSERT_FALSE(sawError) << "a longer prefix than " << n - 1 << " bytes went back to incomplete";
    }
  }
  EXPECT_TRUE(sawError);
}

INSTANTIATE_TEST_SUITE_P(Heads, HeadErrorTable, testing::ValuesIn(errorCases()),
                         [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// A head of exactly n bytes: status line, one padding header, empty line.
std::string headOfSize(std::size_t n) {
  std::string start = "HTTP/1.1 200 OK\r\nX-Pad: ";
  std::string end = "\r\n\r\n";
  // n must be at least 28, the 24 bytes of start plus the 4 of end; below that the unsigned
  // subtraction wraps to a huge count. For n = 4096 the padding is 4068 bytes.
  return start + std::string(n - start.size() - end.size(), 'a') + end;
}

TEST(HeadLimit, HeadOfExactlyTheLimitFits) {
  std::string head = headOfSize(kMaxHeadBytes);
  // The extra bytes push the buffer past the limit while the head just fits, which shows that the
  // limit applies to the head and not to all the bytes received.
  HeadParse r = parseExact(head + "body");
  ASSERT_EQ(r.status, ParseStatus::complete) << r.error;
  EXPECT_EQ(r.consumed, kMaxHeadBytes);
}

TEST(HeadLimit, OneByteOverTheLimitIsAnError) {
  std::string head = headOfSize(kMaxHeadBytes + 1);
  HeadParse r = parseExact(head);
  ASSERT_EQ(r.status, ParseStatus::error);
  // The status line's 17 bytes and the 7 of "X-Pad: " leave 76 a's within the 100 quoted bytes.
  EXPECT_EQ(r.error,
            "error when reading response headers: cannot find end of headers in the 4096-byte read buffer; "
            "received \"HTTP/1.1 200 OK\\r\\nX-Pad: " +
                std::string(76, 'a') + "\"...");
  // Already known once the limit is reached, before the head would end.
  EXPECT_EQ(parseExact(std::string_view(head).substr(0, kMaxHeadBytes)).status, ParseStatus::error);
  // With one byte less than the limit, the next byte could still end a head of exactly the allowed
  // size, so the parser has to wait.
  EXPECT_EQ(parseExact(std::string_view(head).substr(0, kMaxHeadBytes - 1)).status, ParseStatus::incomplete);
}

TEST(HeadLimit, EndlessHeaderLineIsAnError) {
  // The header line never ends, so no check of a finished line can catch it; only the size limit
  // stops the wait for more.
  std::string flood = "HTTP/1.1 200 OK\r\nX: " + std::string(100000, 'z');
  EXPECT_EQ(parseExact(flood).status, ParseStatus::error);
}

TEST(HeadLimit, ErrorTextQuotesControlBytesEscaped) {
  // The header line has no end, so its control bytes are not reported as a header fault. The q's
  // take the input over the limit, and the size error then has to quote those bytes.
  std::string head = "HTTP/1.1 200 OK\r\nX: \x1b\x7f\xff\"\\\t" + std::string(kMaxHeadBytes, 'q');
  HeadParse r = parseExact(head);
  ASSERT_EQ(r.status, ParseStatus::error);
  // The limit of 100 applies before escaping: 20 bytes up to "X: ", then 6 special ones, leave 74
  // q's, although \x1b alone takes four characters in the text. A quote and a backslash are
  // escaped as well, so the end of the quoted part stays clear.
  EXPECT_EQ(r.error,
            "error when reading response headers: cannot find end of headers in the 4096-byte read buffer; "
            "received \"HTTP/1.1 200 OK\\r\\nX: \\x1b\\x7f\\xff\\\"\\\\\\t" +
                std::string(74, 'q') + "\"...");
}

TEST(HeadLimit, LeadingEmptyLinesDoNotCount) {
  // 1000 bare LFs and 500 CRLF pairs make 2000 bytes, which stays within the separate bound on
  // leading empty lines. A head of the full size must still fit after them, and consumed covers
  // both.
  std::string input(1000, '\n');
  for (int i = 0; i < 500; ++i) input += "\r\n";
  std::size_t leading = input.size();
  input += headOfSize(kMaxHeadBytes);
  HeadParse r = parseExact(input);
  ASSERT_EQ(r.status, ParseStatus::complete) << r.error;
  EXPECT_EQ(r.consumed, leading + kMaxHeadBytes);
}

TEST(HeadLimit, LeadingEmptyLinesAreBounded) {
  // The bound is inclusive: exactly this many bytes still wait for a status line, and a head that
  // follows them is accepted.
  std::string atLimit(kMaxLeadingEmptyBytes, '\n');
  EXPECT_EQ(parseExact(atLimit).status, ParseStatus::incomplete);
  EXPECT_EQ(parseExact(atLimit + "HTTP/1.1 204 No\r\n\r\n").status, ParseStatus::complete);

  // Grows by two bytes at a time, so it ends at the first even size over the bound: 4098 bytes for
  // a bound of 4096. This checks that the bound counts bytes and not lines.
  std::string crlf;
  while (crlf.size() <= kMaxLeadingEmptyBytes) crlf += "\r\n";
  for (const std::string& over : {std::string(kMaxLeadingEmptyBytes + 1, '\n'), crlf}) {
    HeadParse r = parseExact(over);
    ASSERT_EQ(r.status, ParseStatus::error);
    // Unlike the other errors, this one quotes nothing of the input, and the text is the same for
    // LF and CRLF.
    EXPECT_EQ(r.error,
              "error when reading response headers: more than 4096 bytes of empty lines ahead of the status line");
  }
}

// A CR as the last byte may be the first half of a CRLF, so the parser can't judge it yet. Once
// another byte follows, it can: "crBeforeStatusLine" in the error table fails.
TEST(HeadParse, LoneCrAtEndIsIncomplete) {
  EXPECT_EQ(parseExact("\r").status, ParseStatus::incomplete);
  EXPECT_EQ(parseExact("\r\n\r").status, ParseStatus::incomplete);
  EXPECT_EQ(parseExact("HTTP/1.1 200 OK\r\n\r").status, ParseStatus::incomplete);
}

TEST(HeadParse, SecondAnswerAfterInterimOne) {
  // The first head ends after 25 bytes, 21 for the status line and 4 for the two line ends. The
  // extra CRLF after it belongs to the second parse, which skips it as a leading empty line.
  std::string input = "HTTP/1.1 100 Continue\r\n\r\n\r\nHTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno";
  HeadParse first = parseExact(input);
  ASSERT_EQ(first.status, ParseStatus::complete);
  EXPECT_EQ(first.head.status, 100);
  EXPECT_EQ(first.consumed, 25u);
  HeadParse second = parseExact(std::string_view(input).substr(first.consumed));
  ASSERT_EQ(second.status, ParseStatus::complete) << second.error;
  EXPECT_EQ(second.head.status, 404);
  EXPECT_EQ(second.head.contentLength, 2u);
  // Of 74 bytes, the first head takes 25 and the second 47, counting the 2 of the skipped empty
  // line. The 2 left over are the body "no", as its Content-Length says.
  EXPECT_EQ(input.size() - first.consumed - second.consumed, 2u);
}

}  // namespace
}  // namespace morvik::http
