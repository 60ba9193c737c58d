// Documents of the shapes that a hostile answer takes, at sizes that stay
// cheap: very many tiny members, very many duplicate keys, values nested to
// the depth limit, long strings of escapes. Every look-up and text read
// gives what a small document of the same shape gives; and bytes beyond the
// size the reader takes fail before any of them is read.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "json/reader.h"
#include "support/exact_buffer.h"

namespace morvik::json {

using test::ExactBuffer;

namespace {

constexpr int kMembers = 100'000;

std::string hexKey(int n) {
  char key[16];
  std::snprintf(key, sizeof key, "%x", static_cast<unsigned>(n));
  return key;
}

// The raw value of key's member, or "(none)".
std::string rawOf(const Value& root, std::string_view key) {
  const std::optional<Value> found = lookUp(root, key);
  return found ? std::string(found->raw) : std::string("(none)");
}

TEST(ManyMembers, EveryTinyMemberIsFoundByItsOwnKey) {
  std::string doc = "{";
  for (int n = 0; n < kMembers; ++n) {
    if (n > 0) doc += ',';
    doc += '"' + hexKey(n) + "\":" + std::to_string(n % 10);
  }
  doc += '}';
  ExactBuffer buffer(doc);
  const ReadResult result = readDocument(buffer.view());
  ASSERT_TRUE(result.document.has_value()) << result.error;
  const Value root = result.document->root();
  ASSERT_NE(root.members, nullptr);
  EXPECT_EQ(root.members->size(), static_cast<std::size_t>(kMembers));
  for (const int n : {0, 1, 15, 16, 4095, kMembers / 2, kMembers - 1}) {
    EXPECT_EQ(rawOf(root, hexKey(n)), std::to_string(n % 10)) << n;
  }
  EXPECT_EQ(rawOf(root, hexKey(kMembers)), "(none)");
  EXPECT_EQ(rawOf(root, ""), "(none)");
}

TEST(ManyMembers, EmptyKeysTheSmallestMembers) {
  std::string doc = "{";
  for (int n = 0; n < kMembers; ++n) doc += n == 0 ? "\"\":0" : ",\"\":1";
  doc += ",\"ip\":\"192.0.2.7\"}";
  ExactBuffer buffer(doc);
  const ReadResult result = readDocument(buffer.view());
  ASSERT_TRUE(result.document.has_value()) << result.error;
  const Value root = result.document->root();
  EXPECT_EQ(rawOf(root, ""), "0");
  EXPECT_EQ(rawOf(root, "ip"), "\"192.0.2.7\"");
}

// Duplicates: the first member in document order whose decoded key matches,
// whether it is written with escapes or not.
TEST(DuplicateKeys, TheFirstMatchWins) {
  struct Case {
    std::string first;  // the first member's key as written
    std::string later;  // the key of every later member, as written
  };
  for (const Case& c : {Case{"city_name", "city_name"}, Case{"\\u0063ity_name", "city_name"},
                        Case{"city_name", "\\u0063ity_name"}, Case{"\\u0063ity\\u005fname", "\\u0063ity_name"}}) {
    std::string doc = "{\"ip\":\"192.0.2.7\",\"" + c.first + "\":\"Zurich\"";
    for (int n = 0; n < kMembers; ++n) doc += ",\"" + c.later + "\":\"Bern" + std::to_string(n) + '"';
    doc += '}';
    ExactBuffer buffer(doc);
    const ReadResult result = readDocument(buffer.view());
    ASSERT_TRUE(result.document.has_value()) << result.error;
    const std::optional<Value> city = lookUp(result.document->root(), "city_name");
    ASSERT_TRUE(city.has_value()) << c.first;
    EXPECT_EQ(readTextLenient(*city), "Zurich") << c.first;
    EXPECT_EQ(rawOf(result.document->root(), "ip"), "\"192.0.2.7\"");
  }
}

// A member nested to the depth limit (the top-level object is level 1), many
// times over; the members around them are found, the nested values are
// delimited whole and have no members of their own.
TEST(DeepNesting, MembersBesideValuesAtTheDepthLimit) {
  const std::string arrays = std::string(299, '[') + std::string(299, ']');
  std::string objects;
  for (int level = 0; level < 298; ++level) objects += "{\"ip\":";
  objects += "\"x\"" + std::string(298, '}');
  std::string doc = "{\"a\":" + arrays + ",\"o\":" + objects;
  for (int n = 0; n < 200; ++n) doc += ",\"n\":" + arrays + ",\"m\":" + objects;
  doc += ",\"ip\":\"192.0.2.7\"}";
  ExactBuffer buffer(doc);
  const ReadResult result = readDocument(buffer.view());
  ASSERT_TRUE(result.document.has_value()) << result.error;
  const Value root = result.document->root();
  EXPECT_EQ(rawOf(root, "a"), arrays);
  EXPECT_EQ(rawOf(root, "o"), objects);
  EXPECT_EQ(rawOf(root, "ip"), "\"192.0.2.7\"");
  const std::optional<Value> o = lookUp(root, "o");
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(o->kind, Kind::Object);
  EXPECT_FALSE(lookUp(*o, "ip").has_value());

  // One level more fails, as it does for a small document.
  const std::string deeper = "{\"a\":" + std::string(300, '[') + std::string(300, ']') + '}';
  ExactBuffer tooDeep(deeper);
  EXPECT_EQ(readDocument(tooDeep.view()).error, "nesting deeper than 300 levels at offset 304");
}

// Long strings of escapes decode in full, in a member that is read and
// beside members that are only skipped.
TEST(LongStrings, EscapesDecodeInFull) {
  struct Case {
    std::string escape;  // as written
    std::string text;    // decoded
  };
  constexpr int kCopies = 50'000;
  for (const Case& c :
       {Case{"\\u00e9", "\xc3\xa9"}, Case{"\\ud83d\\ude00", "\xf0\x9f\x98\x80"}, Case{"\\ud800\\ud800", "\xef\xbf\xbd"},
        Case{"\\x", "\\x"}, Case{"\\\"", "\""}, Case{"\\\\", "\\"}}) {
    std::string value;
    std::string text;
    for (int n = 0; n < kCopies; ++n) {
      value += c.escape;
      text += c.text;
    }
    const std::string doc = "{\"skipped\":\"" + value + "\",\"city_name\":\"" + value + "\",\"ip\":\"192.0.2.7\"}";
    ExactBuffer buffer(doc);
    const ReadResult result = readDocument(buffer.view());
    ASSERT_TRUE(result.document.has_value()) << result.error;
    const std::optional<Value> city = lookUp(result.document->root(), "city_name");
    ASSERT_TRUE(city.has_value()) << c.escape;
    EXPECT_TRUE(readTextLenient(*city) == text) << c.escape;
    EXPECT_EQ(rawOf(result.document->root(), "ip"), "\"192.0.2.7\"") << c.escape;
  }
}

// Bytes beyond kMaxDocumentBytes fail at once: the view below is reserved
// address space that may not be read at all.
TEST(DocumentSize, BytesBeyondTheLimitFailUnread) {
  if constexpr (sizeof(std::size_t) <= sizeof(std::uint32_t)) {
    GTEST_SKIP() << "a view beyond 4 GiB needs a 64-bit address space";
  } else {
    const std::size_t size = kMaxDocumentBytes + 1;
    void* reserved = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED) GTEST_SKIP() << "4 GiB of address space could not be reserved";
    const ReadResult result = readDocument(std::string_view(static_cast<const char*>(reserved), size));
    munmap(reserved, size);
    EXPECT_FALSE(result.document.has_value());
    EXPECT_EQ(result.error, "document larger than 4294967295 bytes at offset 0");
  }
}

}  // namespace
}  // namespace morvik::json
