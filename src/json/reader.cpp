// The JSON reader. readDocument is a single iterative pass: a state machine
// with an explicit stack of open containers, bounded by kMaxDepth and checked
// before each container is opened, so no input can exhaust the call stack and
// the time is linear in the input. While it validates, it records the offset
// of each top-level member's key; nothing else is kept.
//
// Strings: a raw control byte (below 0x20) fails the document wherever it
// stands; any other byte passes unchanged, and a backslash always takes the
// byte after it with it, so the end of a string is found without decoding.
// Escapes are decoded only when a string is read or a key with escapes is
// compared (decode).
//
// A look-up walks the member table: each key is compared where it stands,
// and only the value of the member found is delimited, by a skip over text
// that is already known to be valid.
#include "json/reader.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace morvik::json {

namespace {

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Bytes that end the plain run of a string: the quote, the backslash and the
// control bytes.
constexpr std::array<bool, 256> makeStringStops() {
  std::array<bool, 256> stops{};
  for (int c = 0; c < 0x20; ++c) stops[c] = true;
  stops['"'] = true;
  stops['\\'] = true;
  return stops;
}
constexpr std::array<bool, 256> kStringStops = makeStringStops();

// A byte of the document as it appears in a failure text: between single
// quotes, escaped so the text stays printable and on one line.
std::string quoteByte(unsigned char c) {
  std::string out = "'";
  switch (c) {
    case '\'': out += "\\'"; break;
    case '\\': out += "\\\\"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default:
      if (c >= 0x20 && c < 0x7f) {
        out += static_cast<char>(c);
      } else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(c));
        out += hex;
      }
  }
  out += '\'';
  return out;
}

Kind kindOf(unsigned char c) {
  switch (c) {
    case '{': return Kind::Object;
    case '[': return Kind::Array;
    case '"': return Kind::String;
    case 't': return Kind::True;
    case 'f': return Kind::False;
    case 'n': return Kind::Null;
    default: return Kind::Number;
  }
}

const char* kindName(Kind kind) {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::False: return "false";
    case Kind::True: return "true";
    case Kind::Number: return "a number";
    case Kind::String: return "a string";
    case Kind::Array: return "an array";
    case Kind::Object: return "an object";
  }
  return "a value";
}

int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a \u escape starting at s[i] (the backslash), or -1 when
// s[i..] is no such escape.
long unicodeEscape(std::string_view s, std::size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    const int digit = hexValue(static_cast<unsigned char>(s[k]));
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// The UTF-8 form of a code point below 0x110000, in out; returns its length.
std::size_t encodeUtf8(unsigned long cp, char (&out)[4]) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xc0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3f));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xe0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out[2] = static_cast<char>(0x80 | (cp & 0x3f));
    return 3;
  }
  out[0] = static_cast<char>(0xf0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
  out[3] = static_cast<char>(0x80 | (cp & 0x3f));
  return 4;
}

bool isSurrogate(long unit) { return unit >= 0xd800 && unit <= 0xdfff; }
bool isHighSurrogate(long unit) { return unit >= 0xd800 && unit <= 0xdbff; }
bool isLowSurrogate(long unit) { return unit >= 0xdc00 && unit <= 0xdfff; }

// Decodes the content of a string (between its quotes), handing the decoded
// text to out piece by piece; out returns false to stop early, and so does
// decode. Escapes that are not valid, and a surrogate escape that no second
// \u escape follows, stay as written.
template <class Out>
bool decode(std::string_view s, Out&& out) {
  std::size_t i = 0;
  char utf8[4];
  while (i < s.size()) {
    const void* found = std::memchr(s.data() + i, '\\', s.size() - i);
    const std::size_t slash = found ? static_cast<std::size_t>(static_cast<const char*>(found) - s.data()) : s.size();
    if (slash > i && !out(s.substr(i, slash - i))) return false;
    i = slash;
    if (i >= s.size()) break;
    if (i + 1 >= s.size()) return out(s.substr(i, 1));  // a lone trailing backslash
    const char next = s[i + 1];
    char simple = 0;
    switch (next) {
      case '"': simple = '"'; break;
      case '\\': simple = '\\'; break;
      case '/': simple = '/'; break;
      case 'b': simple = '\b'; break;
      case 'f': simple = '\f'; break;
      case 'n': simple = '\n'; break;
      case 'r': simple = '\r'; break;
      case 't': simple = '\t'; break;
      default: break;
    }
    if (simple != 0) {
      if (!out(std::string_view(&simple, 1))) return false;
      i += 2;
      continue;
    }
    const long unit = next == 'u' ? unicodeEscape(s, i) : -1;
    if (unit < 0) {  // not a valid escape: keep the backslash and its byte
      if (!out(s.substr(i, 2))) return false;
      i += 2;
      continue;
    }
    if (!isSurrogate(unit)) {
      if (!out(std::string_view(utf8, encodeUtf8(static_cast<unsigned long>(unit), utf8)))) return false;
      i += 6;
      continue;
    }
    const long second = unicodeEscape(s, i + 6);
    if (second < 0) {  // a lone surrogate escape stays as written
      if (!out(s.substr(i, 6))) return false;
      i += 6;
      continue;
    }
    const unsigned long cp = isHighSurrogate(unit) && isLowSurrogate(second)
                                 ? 0x10000 + ((static_cast<unsigned long>(unit) - 0xd800) << 10) +
                                       (static_cast<unsigned long>(second) - 0xdc00)
                                 : 0xfffd;
    if (!out(std::string_view(utf8, encodeUtf8(cp, utf8)))) return false;
    i += 12;
  }
  return true;
}

std::string decodeContent(std::string_view s) {
  std::string text;
  text.reserve(s.size());
  decode(s, [&text](std::string_view piece) {
    text += piece;
    return true;
  });
  return text;
}

// Whether the content s of a string, decoded, equals key.
bool decodedEquals(std::string_view s, std::string_view key) {
  std::size_t matched = 0;
  const bool whole = decode(s, [&](std::string_view piece) {
    if (key.substr(matched, piece.size()) != piece) return false;
    matched += piece.size();
    return true;
  });
  return whole && matched == key.size();
}

// The index after the string whose opening quote is s[i], in text already
// read.
std::size_t skipString(std::string_view s, std::size_t i) {
  ++i;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (!kStringStops[c]) {
      ++i;
    } else if (c == '\\') {
      i += 2;
    } else {
      return i + 1;  // the closing quote
    }
  }
  return s.size();
}

// The bytes that matter while skipping a container: the brackets and the
// quote that opens a string.
constexpr std::array<bool, 256> makeContainerStops() {
  std::array<bool, 256> stops{};
  for (unsigned char c : {'{', '}', '[', ']', '"'}) stops[c] = true;
  return stops;
}
constexpr std::array<bool, 256> kContainerStops = makeContainerStops();

// The index after the value that starts at s[i], in text already read.
std::size_t skipValue(std::string_view s, std::size_t i) {
  const unsigned char first = static_cast<unsigned char>(s[i]);
  if (first == '"') return skipString(s, i);
  if (first != '{' && first != '[') {  // a number or a literal
    while (i < s.size() && !isSpace(static_cast<unsigned char>(s[i])) && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
    return i;
  }
  std::size_t depth = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (!kContainerStops[c]) {
      ++i;
    } else if (c == '"') {
      i = skipString(s, i);
    } else if (c == '{' || c == '[') {
      ++depth;
      ++i;
    } else {
      ++i;
      if (--depth == 0) return i;
    }
  }
  return s.size();
}

// Whether the key whose content starts at s[start], in text already read,
// decoded equals key. Compared where it stands; only a key with an escape in
// reach of the comparison is decoded.
bool keyMatches(std::string_view s, std::size_t start, std::string_view key) {
  const std::string_view rest = s.substr(start);
  std::size_t j = 0;
  for (; j < key.size() && j < rest.size(); ++j) {
    const char c = rest[j];
    if (c == '"') return false;  // the key ends first
    if (c == '\\') break;
    if (c != key[j]) return false;
  }
  if (j < rest.size() && rest[j] == '"') return j == key.size();
  if (j >= rest.size() || rest[j] != '\\') return false;
  const std::size_t end = skipString(s, start - 1) - 1;  // the closing quote
  return decodedEquals(s.substr(start, end - start), key);
}

// A string value's bytes between its quotes.
std::string_view stringContent(std::string_view quoted) {
  return quoted.size() < 2 ? std::string_view() : quoted.substr(1, quoted.size() - 2);
}

}  // namespace

struct Reader {
  std::string_view s;
  std::size_t i = 0;
  std::string error;

  bool fail(const std::string& what) {
    error = what + " at offset " + std::to_string(i);
    return false;
  }
  bool endOfInput() {
    i = s.size();
    return fail("unexpected end of JSON input");
  }
  bool invalid(const char* context) {
    return fail("invalid character " + quoteByte(static_cast<unsigned char>(s[i])) + " " + context);
  }

  void skipSpace() {
    while (i < s.size() && isSpace(static_cast<unsigned char>(s[i]))) ++i;
  }

  // s[i] is the opening quote. Leaves i after the closing quote.
  bool scanString() {
    ++i;
    for (;;) {
      while (i < s.size() && !kStringStops[static_cast<unsigned char>(s[i])]) ++i;
      if (i >= s.size()) return endOfInput();
      const char c = s[i];
      if (c == '"') {
        ++i;
        return true;
      }
      if (c == '\\') {
        ++i;
        if (i >= s.size()) return endOfInput();
        if (static_cast<unsigned char>(s[i]) < 0x20) return invalid("in string escape code");
        ++i;
        continue;
      }
      return invalid("in string literal");
    }
  }

  bool scanLiteral(std::string_view word) {
    for (std::size_t k = 0; k < word.size(); ++k, ++i) {
      if (i >= s.size()) return endOfInput();
      if (s[i] != word[k]) {
        const std::string context = "in literal " + std::string(word) + " (expecting '" + word[k] + "')";
        return invalid(context.c_str());
      }
    }
    return true;
  }

  bool digits() {
    if (i >= s.size()) return endOfInput();
    if (!isDigit(static_cast<unsigned char>(s[i]))) return invalid("in numeric literal");
    while (i < s.size() && isDigit(static_cast<unsigned char>(s[i]))) ++i;
    return true;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  bool scanNumber() {
    if (s[i] == '-') {
      ++i;
      if (i >= s.size()) return endOfInput();
    }
    if (s[i] == '0') {
      ++i;
    } else if (!digits()) {
      return false;
    }
    if (i < s.size() && s[i] == '.') {
      ++i;
      if (!digits()) return false;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      ++i;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
      if (!digits()) return false;
    }
    return true;
  }

  enum class State : std::uint8_t { Value, Key, AfterValue };

  // The open containers: whether each is an object, innermost last.
  struct Nesting {
    std::array<bool, kMaxDepth> isObject{};
    std::size_t depth = 0;
  };

  // A value, or the opening of a container (and its closing, when empty).
  bool scanValue(Nesting& open, State& state) {
    if (i >= s.size()) return endOfInput();
    const unsigned char c = static_cast<unsigned char>(s[i]);
    state = State::AfterValue;
    switch (c) {
      case '{':
      case '[': {
        if (open.depth == kMaxDepth) return fail("nesting deeper than " + std::to_string(kMaxDepth) + " levels");
        const bool object = c == '{';
        open.isObject[open.depth++] = object;
        ++i;
        skipSpace();
        if (i < s.size() && s[i] == (object ? '}' : ']')) {
          ++i;
          --open.depth;
        } else {
          state = object ? State::Key : State::Value;
        }
        return true;
      }
      case '"': return scanString();
      case 't': return scanLiteral("true");
      case 'f': return scanLiteral("false");
      case 'n': return scanLiteral("null");
      default:
        if (c != '-' && !isDigit(c)) return invalid("looking for beginning of value");
        return scanNumber();
    }
  }

  // An object's key and its colon; the top-level object's keys are noted in
  // doc by their offset from rootStart.
  bool scanKey(Document& doc, std::size_t depth, std::size_t rootStart, State& state) {
    if (i >= s.size()) return endOfInput();
    if (s[i] != '"') return invalid("looking for beginning of object key string");
    if (depth == 1) doc.members_.push_back(static_cast<std::uint32_t>(i - rootStart));
    if (!scanString()) return false;
    skipSpace();
    if (i >= s.size()) return endOfInput();
    if (s[i] != ':') return invalid("after object key");
    ++i;
    skipSpace();
    state = State::Value;
    return true;
  }

  // After a value: a comma and the next element, or the container's end.
  bool scanAfterValue(Nesting& open, State& state) {
    skipSpace();
    if (i >= s.size()) return endOfInput();
    const char c = s[i];
    const bool object = open.isObject[open.depth - 1];
    if (c == ',') {
      ++i;
      skipSpace();
      state = object ? State::Key : State::Value;
    } else if (c == (object ? '}' : ']')) {
      ++i;
      --open.depth;
    } else {
      return invalid(object ? "after object key:value pair" : "after array element");
    }
    return true;
  }

  bool run(Document& doc) {
    Nesting open;
    skipSpace();
    const std::size_t rootStart = i;
    State state = State::Value;
    while (state != State::AfterValue || open.depth > 0) {
      bool scanned = false;
      switch (state) {
        case State::Value: scanned = scanValue(open, state); break;
        case State::Key: scanned = scanKey(doc, open.depth, rootStart, state); break;
        case State::AfterValue: scanned = scanAfterValue(open, state); break;
      }
      if (!scanned) return false;
    }
    doc.kind_ = kindOf(static_cast<unsigned char>(s[rootStart]));
    doc.raw_ = s.substr(rootStart, i - rootStart);
    skipSpace();
    if (i < s.size()) return invalid("after top-level value");
    return true;
  }
};

Value Document::root() const { return Value{kind_, raw_, kind_ == Kind::Object ? &members_ : nullptr}; }

ReadResult readDocument(std::string_view bytes) {
  ReadResult result;
  Document doc;
  Reader reader;
  reader.s = bytes;
  const bool read = bytes.size() > kMaxDocumentBytes
                        ? reader.fail("document larger than " + std::to_string(kMaxDocumentBytes) + " bytes")
                        : reader.run(doc);
  if (read) {
    result.document = std::move(doc);
  } else {
    result.error = std::move(reader.error);
  }
  return result;
}

std::optional<Value> lookUp(const Value& object, std::string_view key) {
  if (object.kind != Kind::Object) return std::nullopt;
  if (object.members == nullptr) return std::nullopt;
  const std::string_view s = object.raw;
  for (const std::uint32_t at : *object.members) {
    if (!keyMatches(s, at + 1, key)) continue;
    std::size_t i = skipString(s, at);
    while (i < s.size() && (isSpace(static_cast<unsigned char>(s[i])) || s[i] == ':')) ++i;
    if (i >= s.size()) return std::nullopt;
    return Value{kindOf(static_cast<unsigned char>(s[i])), s.substr(i, skipValue(s, i) - i), nullptr};
  }
  return std::nullopt;
}

TextResult readText(const Value& value) {
  if (value.kind != Kind::String) {
    return TextResult{false, std::string("cannot read ") + kindName(value.kind) + " as a string"};
  }
  return TextResult{true, decodeContent(stringContent(value.raw))};
}

std::string readTextLenient(const Value& value) {
  if (value.kind != Kind::String) return std::string();
  return decodeContent(stringContent(value.raw));
}

}  // namespace morvik::json
