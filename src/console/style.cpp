/*
 * Turns text into its styled form, either wrapped in an SGR start and a reset or with its colour
 * sequences removed, as the colouring flag says. styleText builds a new string while styleInPlace
 * rewrites the caller's, and both take their parameters from one table and strip through the same
 * loop, so their results agree.
 */
#include "console/style.h"

namespace morvik::console {

namespace {

constexpr char kEsc = '\x1b';
constexpr std::string_view kReset = "\x1b[0m";

bool isColourParameter(char c) { return (c >= '0' && c <= '9') || c == ';' || c == '?'; }

// The style's SGR parameters, e.g. "1;36" for notice.
std::string_view parameterText(Style style) {
  switch (style) {
    case Style::notice: return "1;36";
    case Style::error: return "97;41";
    case Style::info: return "0;32";
    case Style::comment: return "0;33";
    case Style::danger: return "1;31";
    case Style::success: return "1;32";
  }
  return "0";
}

}  // namespace

std::string frame(Style style, std::string_view text) {
  std::string_view params = parameterText(style);
  std::string out;
  out.reserve(2 + params.size() + 1 + text.size() + kReset.size());
  out += kEsc;
  out += '[';
  out += params;
  out += 'm';
  out += text;
  out += kReset;
  return out;
}

namespace {

void stripInPlace(std::string& text) {
  std::size_t kept = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == kEsc && i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < text.size() && isColourParameter(text[j])) ++j;
      // At least one parameter is required. For ESC "[31m" at offset 0, j stops at 4 and i resumes
      // at 5; an unfinished or different sequence is copied byte by byte.
      if (j > i + 2 && j < text.size() && text[j] == 'm') {
        i = j + 1;
        continue;
      }
    }
    // kept never passes i, so no unread byte is overwritten.
    text[kept++] = text[i++];
  }
  text.resize(kept);
}

void frameInPlace(Style style, std::string& text) {
  const std::string_view params = parameterText(style);
  // The 3 is ESC, "[" and "m". With the longest parameters, "97;41", framing adds 3 + 5 + 4 = 12
  // bytes, within kFrameBytes.
  text.reserve(text.size() + 3 + params.size() + kReset.size());
  std::string start = "\x1b[";
  start += params;
  start += 'm';
  text.insert(0, start);
  text += kReset;
}

}  // namespace

std::string stripColourSequences(std::string_view text) {
  std::string out(text);
  stripInPlace(out);
  return out;
}

void styleInPlace(bool colouring, Style style, std::string& text) {
  if (colouring) {
    frameInPlace(style, text);
  } else {
    stripInPlace(text);
  }
}

std::string styleText(bool colouring, Style style, std::string_view text) {
  return colouring ? frame(style, text) : stripColourSequences(text);
}

}  // namespace morvik::console
