#include "console/print_text.h"

#include "console/style.h"

namespace morvik::console {

std::string applyFormat(std::string_view format, std::string_view value) {
  constexpr std::string_view kVerb = "%v";
  std::string out;
  // Room for one value and a frame, so that styling it moves nothing.
  out.reserve(format.size() + value.size() + kFrameBytes);
  std::size_t start = 0;
  while (true) {
    std::size_t at = format.find(kVerb, start);
    if (at == std::string_view::npos) break;
    out += format.substr(start, at - start);
    out += value;
    start = at + kVerb.size();
  }
  out += format.substr(start);
  return out;
}

std::string printText(bool colouring, Style style, std::string_view text) {
  if (text.empty()) return {};
  return styleText(colouring, style, text);
}

std::string printLineText(bool colouring, Style style, std::string_view text) {
  std::string out = printText(colouring, style, text);
  out += '\n';
  return out;
}

std::string printFormattedText(bool colouring, Style style, std::string_view format, std::string_view value) {
  // The value can be as large as a whole answer: formatted and styled in one
  // buffer, it is held once more, not twice.
  std::string out = applyFormat(format, value);
  if (out.empty()) return out;
  styleInPlace(colouring, style, out);
  return out;
}

}  // namespace morvik::console
