#include "support/client_texts.h"

#include <stdexcept>

#include "client_text_rows.h"

namespace morvik::test {

std::optional<std::string> knownClientText(std::string_view key, int release, TextFields fields) {
  const generated::TextRow* found = nullptr;
  for (const generated::TextRow& row : generated::kTextRows) {
    if (key == row.key && row.from <= release && (found == nullptr || row.from > found->from)) found = &row;
  }
  if (found == nullptr) return std::nullopt;
  std::string text = found->text;
  if (text == "-" || text.starts_with("- ")) return std::nullopt;
  if (text.empty()) return text;
  for (const auto& [name, value] : fields) {
    const std::string field = "{" + std::string(name) + "}";
    for (std::size_t at = text.find(field); at != std::string::npos; at = text.find(field, at + value.size())) {
      text.replace(at, field.size(), value);
    }
  }
  if (found->lineFeed) text += '\n';
  return text;
}

std::string clientText(std::string_view key, int release, TextFields fields) {
  std::optional<std::string> text = knownClientText(key, release, fields);
  if (!text) throw std::out_of_range("no text " + std::string(key) + " of client release " + std::to_string(release));
  return *text;
}

}  // namespace morvik::test
