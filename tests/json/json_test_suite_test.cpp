// The public JSON parsing test suite: y_ documents read, n_ documents fail
// (but for those that only break escape rules which this reader is lenient
// about), i_ documents of either sort never crash. Every input sits at the
// very end of its heap block, and every one that reads goes through the
// look-up and both text reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "json/reader.h"
#include "support/exact_buffer.h"
#include "support/shared_data.h"
#include "support/temp_dir.h"

namespace morvik::json {

using test::ExactBuffer;

namespace {

namespace fs = std::filesystem;

// n_ documents that read: each breaks only a rule on escapes, and an escape
// that is not valid stays in the text as written.
const std::map<std::string, std::string> kLenientReads = {
    {"n_string_1_surrogate_then_escape_u.json", "lone surrogate escape, then \\u without digits"},
    {"n_string_1_surrogate_then_escape_u1.json", "lone surrogate escape, then \\u with one digit"},
    {"n_string_1_surrogate_then_escape_u1x.json", "lone surrogate escape, then \\u1x"},
    {"n_string_escape_x.json", "\\x is kept as written"},
    {"n_string_escaped_emoji.json", "backslash before a UTF-8 character is kept"},
    {"n_string_incomplete_escaped_character.json", "\\u with three digits is kept"},
    {"n_string_incomplete_surrogate.json", "surrogate escape, then \\u with two digits"},
    {"n_string_incomplete_surrogate_escape_invalid.json", "two high surrogates give U+FFFD, then \\x"},
    {"n_string_invalid-utf-8-in-escape.json", "\\u before a non-hex byte is kept"},
    {"n_string_invalid_backslash_esc.json", "\\a is kept as written"},
    {"n_string_invalid_unicode_escape.json", "\\uqqqq is kept as written"},
    {"n_string_invalid_utf8_after_escape.json", "backslash before a stray byte is kept"},
    {"n_string_unicode_CapitalU.json", "\\U is kept as written"},
};

struct Case {
  std::string name;
  std::string bytes;
};

// The parsing cases of the suite, below the shared test data.
const char kSuite[] = "JSONTestSuite/test_parsing";

fs::path suiteDir() { return test::sharedDataDir(kSuite).value_or(fs::path()); }

std::vector<Case> casesWithPrefix(const std::string& prefix) {
  std::vector<Case> cases;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(suiteDir(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    cases.push_back({name, test::readFile(entry.path())});
  }
  return cases;
}

#define SKIP_WITHOUT_SUITE() \
  if (!test::sharedDataDir(kSuite)) GTEST_SKIP() << test::noSharedData(kSuite, "from github.com/nst/JSONTestSuite")

// Reads the bytes and, when they read, uses every operation on the result.
ReadResult readAndUse(std::string_view bytes) {
  ReadResult result = readDocument(bytes);
  if (result.document) {
    const Value root = result.document->root();
    (void)readText(root);
    (void)readTextLenient(root);
    for (const char* key : {"", "a", "ip"}) {
      if (const std::optional<Value> member = lookUp(root, key)) {
        (void)readText(*member);
        (void)readTextLenient(*member);
      }
    }
  }
  return result;
}

TEST(JsonTestSuite, AcceptedDocumentsRead) {
  SKIP_WITHOUT_SUITE();
  const std::vector<Case> cases = casesWithPrefix("y_");
  ASSERT_FALSE(cases.empty());
  for (const Case& c : cases) {
    ExactBuffer buffer(c.bytes);
    const ReadResult result = readAndUse(buffer.view());
    EXPECT_TRUE(result.document.has_value()) << c.name << ": " << result.error;
  }
}

TEST(JsonTestSuite, EveryPrefixOfAnAcceptedDocumentEndsCleanly) {
  SKIP_WITHOUT_SUITE();
  for (const Case& c : casesWithPrefix("y_")) {
    for (std::size_t length = 0; length < c.bytes.size(); ++length) {
      ExactBuffer buffer(std::string_view(c.bytes).substr(0, length));
      const ReadResult result = readAndUse(buffer.view());
      EXPECT_NE(result.document.has_value(), !result.error.empty()) << c.name << " cut at " << length;
    }
  }
}

TEST(JsonTestSuite, RejectedDocumentsFail) {
  SKIP_WITHOUT_SUITE();
  const std::vector<Case> cases = casesWithPrefix("n_");
  ASSERT_FALSE(cases.empty());
  for (const Case& c : cases) {
    ExactBuffer buffer(c.bytes);
    const ReadResult result = readAndUse(buffer.view());
    const auto lenient = kLenientReads.find(c.name);
    if (lenient != kLenientReads.end()) {
      EXPECT_TRUE(result.document.has_value()) << c.name << " (" << lenient->second << "): " << result.error;
    } else {
      EXPECT_FALSE(result.document.has_value()) << c.name << " reads";
      EXPECT_NE(result.error, "") << c.name;
      EXPECT_EQ(result.error.find('\n'), std::string::npos) << c.name;
    }
  }
}

TEST(JsonTestSuite, LenientReadsNameExistingCases) {
  SKIP_WITHOUT_SUITE();
  for (const auto& [name, reason] : kLenientReads) {
    EXPECT_TRUE(fs::is_regular_file(suiteDir() / name)) << name;
  }
}

TEST(JsonTestSuite, ImplementationDefinedDocumentsDoNotCrash) {
  SKIP_WITHOUT_SUITE();
  const std::vector<Case> cases = casesWithPrefix("i_");
  ASSERT_FALSE(cases.empty());
  for (const Case& c : cases) {
    ExactBuffer buffer(c.bytes);
    const ReadResult result = readAndUse(buffer.view());
    EXPECT_NE(result.document.has_value(), !result.error.empty()) << c.name;
  }
}

}  // namespace
}  // namespace morvik::json
