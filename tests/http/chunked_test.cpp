/*
 * Checks ChunkedDecoder against tables of well-formed and malformed bodies. The table tests hand
 * an input to feedPieces, whole, cut in two or byte by byte, and compare the resulting Fed with
 * the case, so the way the bytes are cut up must not change status, payload or error text. Most of
 * the plain tests at the end call feed directly, to check what spans several calls on one decoder
 * or depends on what the caller's variables held before.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "http/chunked.h"
#include "http/head.h"
#include "support/exact_buffer.h"

namespace morvik::http {
namespace {

using test::ExactBuffer;
using Status = ChunkedDecoder::Status;

// The outcome of a whole run of feed calls: the status of the last call made, the consumed bytes
// summed over the calls, the payload they built up together and the decoder's error text at the
// end.
struct Fed {
  Status status;
  std::size_t consumed;
  std::string payload;
  std::string error;
};

// Feeds the pieces one after another, each from its own exact buffer, the
// way bytes arrive from a connection: what one call leaves unconsumed is
// passed again in front of the next piece.
Fed feedPieces(const std::vector<std::string>& pieces) {
  ChunkedDecoder decoder;
  Fed fed{Status::needMore, 0, {}, {}};
  std::string carry;
  for (const std::string& piece : pieces) {
    std::string input = carry + piece;
    ExactBuffer buffer(input);
    // A start value that is not zero, so a feed that forgot to set consumed would fail the checks
    // below on short input. A count above input.size() would also make substr throw
    // std::out_of_range.
    std::size_t consumed = 12345;
    fed.status = decoder.feed(buffer.view(), consumed, fed.payload);
    EXPECT_LE(consumed, input.size());
    fed.consumed += consumed;
    carry = input.substr(consumed);
    // Pieces after done or error are not fed, so fed.consumed then counts up to the end of the
    // body, or to what the failing call used, however many pieces are left.
    if (fed.status != Status::needMore) break;
    // A decoder that asks for more while leaving bytes unused would see them again through carry;
    // the check requires it to keep its state inside instead.
    EXPECT_EQ(consumed, input.size()) << "needMore must use all its input";
  }
  fed.error = decoder.error();
  return fed;
}

Fed feedWhole(const std::string& input) { return feedPieces({input}); }

struct ChunkedCase {
  const char* name;
  std::string input;
  std::string payload;
  // For bytesAfterTheEnd the input has 28 bytes, of which the last 17 are the next status line, so
  // the decoder has to report 11 consumed.
  std::size_t after = 0;  // bytes after the end of the body, left unconsumed
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const ChunkedCase& c, std::ostream* os) { *os << c.name; }

const std::vector<ChunkedCase>& chunkedCases() {
  // Sizes are hexadecimal in either case: "a" takes 10 bytes and "B" takes 11. Sixteen digits
  // still pass, while the error table refuses seventeen even for the value 1. Blanks after a size
  // are accepted where a ';' follows. The binary row passes explicit lengths, 13 and 3, because
  // its NUL would otherwise end the literal early.
  static const std::vector<ChunkedCase> cases = {
      {"empty", "0\r\n\r\n", ""},
      {"twoChunks", "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", "hello world"},
      {"hexSizes", "a\r\n0123456789\r\nB\r\nabcdefghijk\r\n0\r\n\r\n", "0123456789abcdefghijk"},
      {"leadingZeros", "0000000000000003\r\nabc\r\n000\r\n\r\n", "abc"},
      {"lfOnly", "3\nabc\n0\n\n", "abc"},
      {"extensions", "5;name=value;quoted=\"a; b\"\r\nhello\r\n0;last\r\n\r\n", "hello"},
      {"emptyExtension", "2;\r\naa\r\n0\r\n\r\n", "aa"},
      {"blanksBeforeExtension", "2 \t;x\r\naa\r\n0 ;y\r\n\r\n", "aa"},
      {"blanksAtTheLineLimit", "2" + std::string(kMaxChunkExtensionBytes, ' ') + ";\r\naa\r\n0\r\n\r\n", "aa"},
      {"trailers", "3\r\nabc\r\n0\r\nExpires: never\r\nX-Sum: 1\r\n\r\n", "abc"},
      {"trailersLfOnly", "3\nabc\n0\nX: 1\n\n", "abc"},
      {"dataHoldsLineEnds", "4\r\n\r\n\r\n\r\n0\r\n\r\n", "\r\n\r\n"},
      {"binaryData", std::string("3\r\n\0\xff\n\r\n0\r\n\r\n", 13), std::string("\0\xff\n", 3)},
      {"bytesAfterTheEnd", "1\r\nx\r\n0\r\n\r\nHTTP/1.1 200 OK\r\n", "x", 17},
  };
  return cases;
}

class ChunkedTable : public testing::TestWithParam<ChunkedCase> {};

TEST_P(ChunkedTable, DecodesWhole) {
  const ChunkedCase& c = GetParam();
  Fed fed = feedWhole(c.input);
  ASSERT_EQ(fed.status, Status::done) << fed.error;
  EXPECT_EQ(fed.payload, c.payload);
  EXPECT_EQ(fed.consumed, c.input.size() - c.after);
}

TEST_P(ChunkedTable, SameForEverySplitInTwo) {
  const ChunkedCase& c = GetParam();
  // Both ends are included. At 0 the first piece is empty and must give needMore with nothing
  // consumed; at the full size the first piece already ends the body and the empty second one is
  // not fed.
  for (std::size_t at = 0; at <= c.input.size(); ++at) {
    Fed fed = feedPieces({c.input.substr(0, at), c.input.substr(at)});
    ASSERT_EQ(fed.status, Status::done) << "split at " << at << ": " << fed.error;
    EXPECT_EQ(fed.payload, c.payload) << "split at " << at;
    EXPECT_EQ(fed.consumed, c.input.size() - c.after) << "split at " << at;
  }
}

TEST_P(ChunkedTable, SameByteByByte) {
  const ChunkedCase& c = GetParam();
  std::vector<std::string> bytes;
  // Builds a one-character string from each byte, NUL included, so line ends, sizes and data are
  // all cut at each possible place in one run.
  for (char ch : c.input) bytes.emplace_back(1, ch);
  Fed fed = feedPieces(bytes);
  ASSERT_EQ(fed.status, Status::done) << fed.error;
  EXPECT_EQ(fed.payload, c.payload);
  EXPECT_EQ(fed.consumed, c.input.size() - c.after);
}

TEST_P(ChunkedTable, EveryShorterPrefixNeedsMore) {
  const ChunkedCase& c = GetParam();
  // Stops one byte short of the body's end: for "0\r\n\r\n" it tries 0 to 4 bytes. Even a final CR
  // without its LF has to count as unfinished, not as done or as an error.
  for (std::size_t n = 0; n < c.input.size() - c.after; ++n) {
    Fed fed = feedWhole(c.input.substr(0, n));
    ASSERT_EQ(fed.status, Status::needMore) << "prefix of " << n << " bytes: " << fed.error;
    EXPECT_EQ(fed.consumed, n);
  }
}

// GoogleTest accepts only letters, digits and underscores in these names and needs them unique
// within the suite, which binds the name field of each row.
INSTANTIATE_TEST_SUITE_P(Chunked, ChunkedTable, testing::ValuesIn(chunkedCases()),
                         [](const testing::TestParamInfo<ChunkedCase>& info) { return std::string(info.param.name); });

struct ChunkedErrorCase {
  const char* name;
  std::string input;
  std::string error;
  std::string payload;  // decoded before the fault
};

void PrintTo(const ChunkedErrorCase& c, std::ostream* os) { *os << c.name; }

const std::vector<ChunkedErrorCase>& chunkedErrorCases() {
  // dataLongerThanSize announces 2 bytes but brings "abc": "ab" is delivered, then 'c' stands
  // where the line end belongs. blanksAndExtensionTooLong shows that blanks and extension share
  // one limit, since neither part exceeds it alone. In trailerTooLong the "X: " in front of the
  // padding takes the line past the limit.
  static const std::vector<ChunkedErrorCase> cases = {
      {"noSize", "\r\n", "malformed chunked body: missing chunk size", ""},
      {"notHex", "g\r\n", "malformed chunked body: missing chunk size", ""},
      {"signedSize", "+5\r\nhello\r\n", "malformed chunked body: missing chunk size", ""},
      {"hexPrefix", "0x5\r\nhello\r\n", "malformed chunked body: invalid byte in chunk size", ""},
      {"seventeenDigits", "00000000000000001\r\nx\r\n", "malformed chunked body: chunk size has too many hex digits",
       ""},
      {"blankThenText", "2 erfrferferf\r\naa\r\n", "malformed chunked body: invalid byte after chunk size", ""},
      {"blankThenLineEnd", "25  \r\n", "malformed chunked body: invalid byte after chunk size", ""},
      {"crWithoutLf", "2\rxaa\r\n", "malformed chunked body: CR without LF after chunk size", ""},
      {"controlInExtension", "2;a\x01\r\naa\r\n", "malformed chunked body: control byte in chunk extensions", ""},
      {"extensionTooLong", "2;" + std::string(kMaxChunkExtensionBytes + 1, 'e') + "\r\naa\r\n",
       "malformed chunked body: chunk extensions too long", ""},
      {"blanksTooLong", "a" + std::string(kMaxChunkExtensionBytes + 1, ' '),
       "malformed chunked body: chunk size line too long", ""},
      {"blanksAndExtensionTooLong",
       "2" + std::string(kMaxChunkExtensionBytes / 2, '\t') + ";" + std::string(kMaxChunkExtensionBytes / 2 + 1, 'e'),
       "malformed chunked body: chunk extensions too long", ""},
      {"dataLongerThanSize", "2\r\nabc\r\n0\r\n\r\n", "malformed chunked body: missing line end after chunk data",
       "ab"},
      {"crNotLfAfterData", "2\r\nab\rx", "malformed chunked body: missing line end after chunk data", "ab"},
      {"badSecondChunk", "1\r\na\r\nz\r\n", "malformed chunked body: missing chunk size", "a"},
      {"crNotLfInTrailer", "0\r\nX: 1\rY\r\n\r\n", "malformed chunked body: CR without LF in the trailer", ""},
      {"crNotLfAtEnd", "0\r\n\rX", "malformed chunked body: CR without LF at the end of the trailer", ""},
      {"trailerTooLong", "0\r\nX: " + std::string(kMaxTrailerBytes, 't') + "\r\n\r\n",
       "malformed chunked body: trailer too long", ""},
  };
  return cases;
}

class ChunkedErrorTable : public testing::TestWithParam<ChunkedErrorCase> {};

TEST_P(ChunkedErrorTable, FailsWithText) {
  const ChunkedErrorCase& c = GetParam();
  Fed fed = feedWhole(c.input);
  ASSERT_EQ(fed.status, Status::error);
  EXPECT_EQ(fed.error, c.error);
  EXPECT_EQ(fed.payload, c.payload);
}

TEST_P(ChunkedErrorTable, SameByteByByte) {
  const ChunkedErrorCase& c = GetParam();
  std::vector<std::string> bytes;
  for (char ch : c.input) bytes.emplace_back(1, ch);
  // feedPieces stops at the byte that shows the error, so the payload must already hold the data
  // decoded before it, just as when the input comes whole.
  Fed fed = feedPieces(bytes);
  ASSERT_EQ(fed.status, Status::error);
  EXPECT_EQ(fed.error, c.error);
  EXPECT_EQ(fed.payload, c.payload);
}

INSTANTIATE_TEST_SUITE_P(Chunked, ChunkedErrorTable, testing::ValuesIn(chunkedErrorCases()),
                         [](const testing::TestParamInfo<ChunkedErrorCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(ChunkedDecoder, LargestSizeIsAccepted) {
  ChunkedDecoder decoder;
  std::string out;
  std::size_t consumed = 0;
  // Sixteen f digits are 2^64 - 1, the largest size 64 bits can hold. The three data bytes come
  // out at once, without waiting for the chunk to end, and 16 + 2 + 3 = 21 bytes are consumed.
  std::string input = "ffffffffffffffff\r\nabc";
  EXPECT_EQ(decoder.feed(input, consumed, out), Status::needMore);
  EXPECT_EQ(consumed, input.size());
  EXPECT_EQ(out, "abc");
}

TEST(ChunkedDecoder, FeedAfterTheEndUsesNothing) {
  ChunkedDecoder decoder;
  std::string out;
  std::size_t consumed = 0;
  ASSERT_EQ(decoder.feed("0\r\n\r\n", consumed, out), Status::done);
  // consumed still holds 5 from the call above, so the 0 expected next proves that feed resets it
  // even when it has nothing left to do.
  EXPECT_EQ(decoder.feed("more", consumed, out), Status::done);
  EXPECT_EQ(consumed, 0u);
  EXPECT_EQ(decoder.feed("", consumed, out), Status::done);
  EXPECT_EQ(out, "");
}

TEST(ChunkedDecoder, StaysFailed) {
  ChunkedDecoder decoder;
  std::string out;
  std::size_t consumed = 0;
  ASSERT_EQ(decoder.feed("x", consumed, out), Status::error);
  // A well-formed body does not revive a failed decoder, and the first error text stays in place.
  EXPECT_EQ(decoder.feed("0\r\n\r\n", consumed, out), Status::error);
  EXPECT_EQ(consumed, 0u);
  EXPECT_EQ(decoder.error(), "malformed chunked body: missing chunk size");
}

TEST(ChunkedDecoder, EmptyFeedNeedsMore) {
  ChunkedDecoder decoder;
  std::string out;
  std::size_t consumed = 7;
  EXPECT_EQ(decoder.feed("", consumed, out), Status::needMore);
  EXPECT_EQ(consumed, 0u);
  EXPECT_TRUE(decoder.error().empty());
}

TEST(ChunkedDecoder, AppendsToWhatOutHolds) {
  ChunkedDecoder decoder;
  // feedPieces depends on this: it passes the same payload string to one feed call after another.
  std::string out = "kept:";
  std::size_t consumed = 0;
  ASSERT_EQ(decoder.feed("3\r\nabc\r\n0\r\n\r\n", consumed, out), Status::done);
  EXPECT_EQ(out, "kept:abc");
}

TEST(ChunkedDecoder, LargeChunkInManyPieces) {
  std::string data(1 << 20, '\0');
  // Adding i / 251 keeps the pattern from repeating every 256 bytes, and blocks 1000 bytes apart
  // differ, so a piece lost, doubled or swapped with its neighbour would show.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  // 100000 in hexadecimal is 1 << 20, the size of data; change both together. The first piece then
  // holds the 8-byte size line and 992 data bytes.
  std::string input = "100000\r\n" + data + "\r\n0\r\n\r\n";
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < input.size(); at += 1000) pieces.push_back(input.substr(at, 1000));
  Fed fed = feedPieces(pieces);
  ASSERT_EQ(fed.status, Status::done) << fed.error;
  EXPECT_EQ(fed.payload, data);
}

}  // namespace
}  // namespace morvik::http
