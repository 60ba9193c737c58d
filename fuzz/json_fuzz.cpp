// Reads arbitrary bytes as a JSON document and, when they read, uses every
// operation on the result: the look-up of the probe's keys and of a few
// others, strict and lenient text reads of what is found, and look-ups one
// level further down. Checks the invariants that hold for any input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "json/reader.h"

namespace {

using morvik::json::Kind;
using morvik::json::Value;

constexpr std::string_view kKeys[] = {"ip",
                                      "country_code",
                                      "country_name",
                                      "region_code",
                                      "region_name",
                                      "continent_code",
                                      "continent_name",
                                      "city_name",
                                      "",
                                      "a",
                                      "\\u0069p"};

void check(bool condition) {
  if (!condition) std::abort();
}

// A value's bytes as written form a document of their own, of the same kind.
void checkSpan(const Value& value) {
  const morvik::json::ReadResult again = morvik::json::readDocument(value.raw);
  check(again.document.has_value());
  check(again.document->root().kind == value.kind);
  check(again.document->root().raw == value.raw);
}

void readBoth(const Value& value) {
  checkSpan(value);
  const morvik::json::TextResult strict = morvik::json::readText(value);
  const std::string lenient = morvik::json::readTextLenient(value);
  check(strict.ok == (value.kind == Kind::String));
  if (strict.ok) {
    check(strict.text == lenient);
  } else {
    check(lenient.empty());
    check(strict.text.find('\n') == std::string::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const morvik::json::ReadResult result = morvik::json::readDocument(bytes);
  check(result.document.has_value() == result.error.empty());
  if (!result.document) {
    for (char c : result.error) check(static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f);
    return 0;
  }
  const Value root = result.document->root();
  readBoth(root);
  for (std::string_view key : kKeys) {
    const std::optional<Value> member = morvik::json::lookUp(root, key);
    if (!member) continue;
    readBoth(*member);
    for (std::string_view inner : kKeys) {
      if (const std::optional<Value> nested = morvik::json::lookUp(*member, inner)) readBoth(*nested);
    }
  }
  return 0;
}
