#include "console/print_text.h"

#include "console/style.h"

namespace morvik::console {

std::string applyFormat(std::string_view format, std::string_view value) {
  constexpr std::string_view kVerb = "%v";
  std::string out;
  out.reserve(format.size() + value.size());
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

std::string printFormattedText(bool colouring, Style style, std::string_view format,
                               std::string_view value) {
  return printText(colouring, style, applyFormat(format, value));
}

}  // namespace morvik::console
