// The tool's expected standard output, built from the same operations the
// tool performs: styled prints (framed when colouring, bare otherwise) and
// plain prints (always unchanged). Texts given to the styled operations here
// hold no colour sequences of their own, except the runner's error texts,
// which are built colour-aware by runnerError().
#pragma once

#include <string>
#include <string_view>

namespace e2e {

enum class Style { notice, error, info, comment, danger, success };

inline std::string_view sgrStart(Style style) {
  switch (style) {
    case Style::notice: return "\x1b[1;36m";
    case Style::error: return "\x1b[97;41m";
    case Style::info: return "\x1b[0;32m";
    case Style::comment: return "\x1b[0;33m";
    case Style::danger: return "\x1b[1;31m";
    case Style::success: return "\x1b[1;32m";
  }
  return "";
}

inline constexpr std::string_view kReset = "\x1b[0m";

class Expected {
 public:
  explicit Expected(bool colour) : colour_(colour) {}

  bool colour() const { return colour_; }
  const std::string& text() const { return text_; }

  std::string styledText(Style style, std::string_view text) const {
    if (!colour_ || text.empty()) return std::string(text);
    return std::string(sgrStart(style)).append(text).append(kReset);
  }

  // The runner's error text: the message rendered in the error style (framed
  // even when empty), then a line feed.
  std::string runnerError(std::string_view message) const {
    if (!colour_) return std::string(message) + "\n";
    return std::string(sgrStart(Style::error)).append(message).append(kReset).append("\n");
  }

  Expected& styled(Style style, std::string_view text) {
    text_ += styledText(style, text);
    return *this;
  }
  Expected& styledLine(Style style, std::string_view text) {
    text_ += styledText(style, text);
    text_ += '\n';
    return *this;
  }
  Expected& plain(std::string_view text) {
    text_ += text;
    return *this;
  }
  Expected& plainLine(std::string_view text) {
    text_ += text;
    text_ += '\n';
    return *this;
  }

 private:
  bool colour_;
  std::string text_;
};

}  // namespace e2e
