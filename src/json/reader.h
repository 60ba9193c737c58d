// A small JSON reader for the geolocation answer: read a document, look up a
// member, read a value as text strictly or leniently.
//
// Reading a document is one pass over the bytes that validates the whole
// document and records where each member of the top-level object starts: one
// 32-bit offset per member. A member takes at least four bytes of input, so
// the table is at most about as large as the input, and it grows in blocks
// without ever being copied. No tree is built, nested values are only
// validated, and a member's value is delimited and a string decoded only
// when it is looked up and read. A Document and its Values are views into
// the bytes given to readDocument: the bytes must outlive them.
//
// String decoding is lenient about escapes: an escape that is not valid stays
// in the text as written, backslash included, and never fails the document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace morvik::json {

// Nesting deeper than this fails to read; the top-level value is level 1.
inline constexpr std::size_t kMaxDepth = 300;

// More bytes than this fail to read, before any is looked at (the member
// table holds 32-bit offsets).
inline constexpr std::size_t kMaxDocumentBytes = UINT32_MAX;

enum class Kind : std::uint8_t { Null, False, True, Number, String, Array, Object };

// One value of a document: its kind and its bytes as written (a string with
// its quotes). The top-level object also carries its member table: the
// offset in raw of each member's key (its opening quote), in document order.
struct Value {
  Kind kind = Kind::Null;
  std::string_view raw;
  const std::deque<std::uint32_t>* members = nullptr;  // the top-level object's members
};

class Document {
 public:
  // The top-level value.
  Value root() const;

 private:
  friend struct Reader;
  Kind kind_ = Kind::Null;
  std::string_view raw_;
  std::deque<std::uint32_t> members_;  // grows in blocks: never copied while it grows
};

struct ReadResult {
  std::optional<Document> document;  // set on success
  std::string error;                 // one line, set on failure
};

// Reads bytes as one JSON document: one value with optional white space
// (blank, tab, line feed, carriage return) on either side.
ReadResult readDocument(std::string_view bytes);

// The value of the top-level object's first member whose decoded key equals
// key, or nothing. Only the top-level object has a member table: any other
// value, a nested object included, has no members.
std::optional<Value> lookUp(const Value& object, std::string_view key);

struct TextResult {
  bool ok = false;
  std::string text;  // the decoded string, or a one-line failure text
};

// The decoded string; fails with a text naming the kind when value is not a
// string.
TextResult readText(const Value& value);

// The decoded string, or the empty text when value is not a string.
std::string readTextLenient(const Value& value);

}  // namespace morvik::json
