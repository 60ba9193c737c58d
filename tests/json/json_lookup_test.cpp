// Member look-up: only an object's own members, keys compared after their
// escapes are decoded, case counting, the first match in document order.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "json/reader.h"
#include "support/exact_buffer.h"

namespace morvik::json {

using test::ExactBuffer;

namespace {

// Each case reads a whole JSON text with readDocument, looks one key up from its root and compares
// the source text of the value found with the expected one. An empty optional stands for a key
// that must not be found. The table covers spelling, order and nesting of keys and where values
// end; the last test looks inside a value that was itself found.
struct LookUpCase {
  std::string document;
  std::string key;
  std::optional<std::string> raw;  // the member's value as written, or none
};

class LookUpTest : public testing::TestWithParam<LookUpCase> {};

TEST_P(LookUpTest, FindsTheFirstOwnMember) {
  const LookUpCase& c = GetParam();
  // Declared before the result, so the text outlives the document read from it and the value found
  // in it.
  ExactBuffer buffer(c.document);
  ReadResult result = readDocument(buffer.view());
  ASSERT_TRUE(result.document.has_value()) << result.error;
  const std::optional<Value> found = lookUp(result.document->root(), c.key);
  // Stops the test when only one side has a value, so the dereference of c.raw below is reached
  // only when it is set.
  ASSERT_EQ(found.has_value(), c.raw.has_value());
  if (found) {
    // The comparison is of the value as written: a string keeps its quotes and escapes, an array
    // its inner blanks.
    EXPECT_EQ(std::string(found->raw), *c.raw);
  }
}

INSTANTIATE_TEST_SUITE_P(
    TopLevel, LookUpTest,
    testing::Values(
        LookUpCase{R"({"ip":"192.0.2.7"})", "ip", R"("192.0.2.7")"},
        LookUpCase{R"({ "a" : 1 , "ip" :	[ 1, {"ip":2} ]
                    })",
                   "ip", "[ 1, {\"ip\":2} ]"},
        LookUpCase{R"({"ip":"first","ip":"second"})", "ip", R"("first")"},
        LookUpCase{R"({"IP":"x","Ip":"y"})", "ip", std::nullopt},
        LookUpCase{R"({"ip ":"x"," ip":"y"})", "ip", std::nullopt},
        LookUpCase{R"({"a":{"ip":"x"}})", "ip", std::nullopt},
        LookUpCase{R"({"a":[{"ip":"x"}],"b":"ip"})", "ip", std::nullopt},
        LookUpCase{R"({"a":{"ip":"x"},"ip":"y"})", "ip", R"("y")"}, LookUpCase{R"({"\u0069p":"x"})", "ip", R"("x")"},
        LookUpCase{R"({"\u0069\u0070":"x","ip":"y"})", "ip", R"("x")"},
        LookUpCase{R"({"a\"b":1,"a\\b":2})", "a\"b", "1"}, LookUpCase{R"({"a\"b":1,"a\\b":2})", "a\\b", "2"},
        LookUpCase{R"({"\x":1})", "\\x", "1"}, LookUpCase{R"({"":1})", "", "1"},
        LookUpCase{R"({"a":1})", "", std::nullopt}, LookUpCase{R"({"a\u0000b":1})", std::string("a\0b", 3), "1"},
        LookUpCase{R"({"city_name":12,"region_code":null})", "city_name", "12"},
        LookUpCase{R"({"city_name":12,"region_code":null})", "region_code", "null"},
        LookUpCase{R"({"e":{}, "f":[]})", "f", "[]"}, LookUpCase{R"({})", "ip", std::nullopt},
        // Keys that share a beginning with the key sought, and escapes before,
        // at and after its end.
        LookUpCase{R"({"ipx":1,"i":2,"ip":3})", "ip", "3"}, LookUpCase{R"({"ip":1})", "ipx", std::nullopt},
        LookUpCase{R"({"ip\n":1,"ip\"":2,"ip\\":3,"ip":4})", "ip", "4"},
        LookUpCase{R"({"ip\n":1,"ip\"":2,"ip\\":3,"ip":4})", "ip\\", "3"},
        LookUpCase{R"({"ip\n":1,"ip\"":2,"ip\\":3,"ip":4})", "ip\"", "2"},
        LookUpCase{R"({"i\"p":1})", "i", std::nullopt}, LookUpCase{R"({"i\"p":1})", "i\"p", "1"},
        LookUpCase{R"({"a":1})", "a\"", std::nullopt}, LookUpCase{R"({"ip\x":1})", "ip\\x", "1"},
        LookUpCase{R"({"ip\x":1})", "ip", std::nullopt},
        LookUpCase{R"({"\u0069":1,"\u0069p\u0070":2,"\u0069p":3})", "ip", "3"},
        LookUpCase{R"({"\ud83d\ude00":1})", "\xf0\x9f\x98\x80", "1"}, LookUpCase{R"({"\ud83d":1})", "\\ud83d", "1"},
        LookUpCase{R"({"\u00e9":1})", "\xc3\xa9", "1"}, LookUpCase{R"({"\u00e9":1})", "\xc3", std::nullopt},
        // Each kind of value, delimited exactly wherever blanks stand.
        LookUpCase{R"({"n" : -1.5e+3 , "m":0})", "n", "-1.5e+3"}, LookUpCase{"{\"n\":\t7\r\n}", "n", "7"},
        LookUpCase{R"({"t":true,"f":false,"z":null})", "f", "false"},
        LookUpCase{R"({"t":true,"f":false,"z":null})", "z", "null"},
        LookUpCase{R"({"s":"a\\\"}],{[" ,"b":1})", "s", R"("a\\\"}],{[")"},
        LookUpCase{R"({"o":{"x":"}]\"{","y":[{}]} ,"p":[["]"],{"q":"["}]})", "o", R"({"x":"}]\"{","y":[{}]})"},
        LookUpCase{R"({"o":{"x":"}]\"{","y":[{}]} ,"p":[["]"],{"q":"["}]})", "p", R"([["]"],{"q":"["}])"},
        // Values that are not objects have no members.
        LookUpCase{R"([{"ip":"x"}])", "ip", std::nullopt}, LookUpCase{R"("ip")", "ip", std::nullopt},
        LookUpCase{R"(null)", "ip", std::nullopt}, LookUpCase{R"(1)", "ip", std::nullopt}));

TEST(LookUpNested, OnlyTheTopLevelObjectHasMembers) {
  // The string in "s" holds an escaped quote followed by a brace. Taking either for the real thing
  // would end the value of "a" too early.
  const std::string doc = R"({"a": { "b" : {"c":"d"}, "s":"x\"}y"}, "g":0})";
  ExactBuffer buffer(doc);
  ReadResult result = readDocument(buffer.view());
  ASSERT_TRUE(result.document.has_value()) << result.error;
  const std::optional<Value> a = lookUp(result.document->root(), "a");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->kind, Kind::Object);
  EXPECT_EQ(std::string(a->raw), R"({ "b" : {"c":"d"}, "s":"x\"}y"})");
  // The raw text of "a" does contain "b" and "s", yet lookUp finds neither: a value it returned
  // has a kind and a text, but its members cannot be looked up in turn.
  EXPECT_FALSE(lookUp(*a, "b").has_value());
  EXPECT_FALSE(lookUp(*a, "s").has_value());
}

}  // namespace
}  // namespace morvik::json
