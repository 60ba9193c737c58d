// Parsing of one HTTP/1.1 answer head, and the body framing it selects.
//
// The parser passes over empty lines ahead of the status line (at most
// kMaxLeadingEmptyBytes of them, which do not count toward the head limit),
// then walks the complete lines of at most kMaxHeadBytes bytes: the status
// line, the header lines, and the empty line that ends the head. A malformed
// line is reported as soon as it is complete, so a peer that sends garbage
// and keeps the connection open is caught early; a head that has not ended
// within kMaxHeadBytes is an error.
//
// Lines end with LF, optionally preceded by CR; any other control byte in a
// line (a bare CR included) makes it malformed. A line that starts with a
// blank continues the header before it (obsolete line folding): its text is
// joined to that header's value with one blank.
//
// Framing rules (see bodyKind): Transfer-Encoding is read as a list of
// codings over all its headers; the answer is chunked when the last coding is
// "chunked" (any letter case). A Transfer-Encoding whose last coding is
// something else means the body runs until the peer closes, whatever
// Content-Length says. Content-Length must be a plain decimal number; when it
// occurs more than once every value must be the same.
#include "http/head.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "common/quote.h"
#include "common/text.h"

namespace morvik::http {

namespace {

constexpr std::string_view kErrorPrefix = "error when reading response headers: ";

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

bool isTokenChar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~': return true;
    default: return false;
  }
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool hasControlOtherThanTab(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c != '\t' && isControl(static_cast<unsigned char>(c)); });
}

// Builds a Head from header lines one at a time. A header is held back until
// the next line shows that no continuation line follows it.
class HeadBuilder {
 public:
  explicit HeadBuilder(Head& head) : head_(head) {}

  // Starts a header line, once the one before has been committed; returns
  // an error text or an empty string.
  std::string start(std::string_view line) {
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return "no colon";
    std::string_view name = line.substr(0, colon);
    if (name.empty()) return "empty header name";
    for (char c : name) {
      if (!isTokenChar(static_cast<unsigned char>(c))) return "invalid byte in header name";
    }
    std::string_view value = line.substr(colon + 1);
    if (hasControlOtherThanTab(value)) return "control byte in header value";
    name_ = name;
    value_.assign(trimBlanks(value));
    pending_ = true;
    return {};
  }

  // A line that begins with a blank: joins the pending header's value.
  std::string fold(std::string_view line) {
    if (!pending_) return "continuation line without a header before it";
    if (hasControlOtherThanTab(line)) return "control byte in header value";
    std::string_view more = trimBlanks(line);
    if (!more.empty()) {
      if (!value_.empty()) value_ += ' ';
      value_.append(more);
    }
    return {};
  }

  // Applies the pending header; returns an error text or an empty string.
  std::string commit() {
    if (!pending_) return {};
    pending_ = false;
    if (common::equalsNoCase(name_, "Content-Type")) {
      head_.contentType = value_;
    } else if (common::equalsNoCase(name_, "Content-Encoding")) {
      head_.contentEncoding = value_;
    } else if (common::equalsNoCase(name_, "Content-Length")) {
      return contentLength();
    } else if (common::equalsNoCase(name_, "Transfer-Encoding")) {
      transferEncoding();
    }
    return {};
  }

  // The header as it stands, for messages.
  std::string shown() const { return std::string(name_) + ": " + value_; }

 private:
  std::string contentLength() {
    if (value_.empty()) return "Content-Length is empty";
    std::uint64_t n = 0;
    for (char c : value_) {
      if (c < '0' || c > '9') return "Content-Length is not a decimal number";
      auto digit = static_cast<std::uint64_t>(c - '0');
      if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return "Content-Length is too large";
      n = n * 10 + digit;
    }
    if (head_.contentLength && *head_.contentLength != n) return "Content-Length differs from an earlier one";
    head_.contentLength = n;
    return {};
  }

  void transferEncoding() {
    std::string_view list = value_;
    while (!list.empty()) {
      std::size_t comma = list.find(',');
      std::string_view item = list.substr(0, comma);
      list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
      std::string_view coding = trimBlanks(item.substr(0, item.find(';')));
      // "identity" is no coding at all; empty list elements are allowed.
      if (coding.empty() || common::equalsNoCase(coding, "identity")) continue;
      head_.transferEncoded = true;
      head_.chunked = common::equalsNoCase(coding, "chunked");
    }
  }

  Head& head_;
  bool pending_ = false;
  std::string_view name_;
  std::string value_;
};

// Returns an error text, or an empty string when the status line is sound.
std::string parseStatusLine(std::string_view line, int& status) {
  std::size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return "no blank after the protocol name";
  std::string_view protocol = line.substr(0, blank);
  if (protocol.empty()) return "empty protocol name";
  for (char c : protocol) {
    if (isControl(static_cast<unsigned char>(c))) return "control byte in the protocol name";
  }
  std::string_view rest = line.substr(blank + 1);
  std::size_t i = 0;
  int code = 0;
  while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') {
    int digit = rest[i] - '0';
    if (code > (std::numeric_limits<int>::max() - digit) / 10) return "status code out of range";
    code = code * 10 + digit;
    ++i;
  }
  if (i == 0) return "missing status code";
  if (i < rest.size() && rest[i] != ' ') return "unexpected byte after the status code";
  if (hasControlOtherThanTab(rest.substr(i))) return "control byte in the reason text";
  status = code;
  return {};
}

HeadParse fail(std::string text) {
  HeadParse r;
  r.status = ParseStatus::error;
  r.error = std::move(text);
  return r;
}

// Where the status line starts, after the empty lines ahead of it; nothing
// while the buffer ends in a CR whose line is not known yet, or with error
// set when the empty lines pass kMaxLeadingEmptyBytes.
std::optional<std::size_t> statusLineStart(std::string_view buffer, std::string& error) {
  std::size_t start = 0;
  for (;;) {
    if (start < buffer.size() && buffer[start] == '\n') {
      start += 1;
    } else if (start + 1 < buffer.size() && buffer[start] == '\r' && buffer[start + 1] == '\n') {
      start += 2;
    } else if (start + 1 == buffer.size() && buffer[start] == '\r') {
      return std::nullopt;
    } else {
      return start;
    }
    if (start > kMaxLeadingEmptyBytes) {
      error = std::string(kErrorPrefix) + "more than " + std::to_string(kMaxLeadingEmptyBytes) +
              " bytes of empty lines ahead of the status line";
      return std::nullopt;
    }
  }
}

}  // namespace

HeadParse parseHead(std::string_view buffer) {
  std::string error;
  const std::optional<std::size_t> found = statusLineStart(buffer, error);
  if (!error.empty()) return fail(std::move(error));
  if (!found) return {};
  const std::size_t start = *found;

  std::string_view head = buffer.substr(start);
  std::string_view window = head.substr(0, kMaxHeadBytes);
  auto received = [&] { return "; received " + common::quoteStart(head); };

  HeadParse result;
  HeadBuilder builder(result.head);
  bool first = true;
  std::size_t lineStart = 0;
  for (;;) {
    std::size_t lf = window.find('\n', lineStart);
    if (lf == std::string_view::npos) break;
    std::string_view line = window.substr(lineStart, lf - lineStart);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lineStart = lf + 1;

    std::string err;
    if (first) {
      first = false;
      err = parseStatusLine(line, result.head.status);
      if (!err.empty()) {
        return fail(std::string(kErrorPrefix) + "cannot parse the status line: " + err + received());
      }
      continue;
    }
    auto headerError = [&](const std::string& shown, const std::string& why) {
      return fail(std::string(kErrorPrefix) + "cannot parse header " + common::quoteStart(shown) + ": " + why +
                  received());
    };
    if (!line.empty() && isBlank(line.front())) {
      err = builder.fold(line);
      if (!err.empty()) return headerError(std::string(line), err);
      continue;
    }
    err = builder.commit();
    if (!err.empty()) return headerError(builder.shown(), err);
    if (line.empty()) {
      result.status = ParseStatus::complete;
      result.consumed = start + lineStart;
      return result;
    }
    err = builder.start(line);
    if (!err.empty()) return headerError(std::string(line), err);
  }

  if (head.size() >= kMaxHeadBytes) {
    return fail(std::string(kErrorPrefix) + "cannot find end of headers in the " + std::to_string(kMaxHeadBytes) +
                "-byte read buffer" + received());
  }
  return {};
}

BodyKind bodyKind(const Head& head) {
  if ((head.status >= 100 && head.status < 200) || head.status == 204 || head.status == 304) return BodyKind::none;
  if (head.chunked) return BodyKind::chunked;
  if (head.transferEncoded) return BodyKind::untilClose;
  if (head.contentLength) return BodyKind::length;
  return BodyKind::untilClose;
}

}  // namespace morvik::http
