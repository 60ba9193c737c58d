// A tiny program around the real console for the print tests: it runs the
// operations named on its command line, in order, against the process's
// own environment and descriptor 1.
//
//   settle | print STYLE TEXT | line STYLE TEXT | format STYLE FORMAT VALUE
//   plain TEXT | plainline TEXT | render STYLE TEXT (printed as "[...]\n")
#include <cstring>
#include <string>

#include "console/console.h"

namespace {

using morvik::console::Style;

bool styleNamed(const char* name, Style* style) {
  static const struct {
    const char* name;
    Style style;
  } kStyles[] = {{"notice", Style::notice},   {"error", Style::error},   {"info", Style::info},
                 {"comment", Style::comment}, {"danger", Style::danger}, {"success", Style::success}};
  for (const auto& s : kStyles) {
    if (std::strcmp(s.name, name) == 0) {
      *style = s.style;
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  namespace console = morvik::console;
  int i = 1;
  auto has = [&](int n) { return i + n <= argc; };
  Style style = Style::notice;
  while (i < argc) {
    std::string op = argv[i++];
    if (op == "settle") {
      console::settle();
    } else if (op == "plain" && has(1)) {
      console::plainPrint(argv[i++]);
    } else if (op == "plainline" && has(1)) {
      console::plainPrintLine(argv[i++]);
    } else if (has(2) && styleNamed(argv[i], &style) && op == "print") {
      console::print(style, argv[i + 1]);
      i += 2;
    } else if (has(2) && styleNamed(argv[i], &style) && op == "line") {
      console::printLine(style, argv[i + 1]);
      i += 2;
    } else if (has(2) && styleNamed(argv[i], &style) && op == "render") {
      console::plainPrintLine("[" + console::render(style, argv[i + 1]) + "]");
      i += 2;
    } else if (has(3) && styleNamed(argv[i], &style) && op == "format") {
      console::printFormatted(style, argv[i + 1], argv[i + 2]);
      i += 3;
    } else {
      return 2;
    }
  }
  return 0;
}
