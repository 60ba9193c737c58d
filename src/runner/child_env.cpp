/*
 * Reduces an environment block to one entry per name and looks names up in such a list, working on
 * views throughout, so no string is copied.
 */
#include "runner/child_env.h"

#include <algorithm>
#include <unordered_set>

namespace morvik::runner {

namespace {

std::string_view nameOf(std::string_view entry) {
  return entry.substr(0, entry.find('='));
}

}  // namespace

std::vector<std::string_view> childEnvironment(char* const* env) {
  std::vector<std::string_view> all;
  if (env != nullptr) {
    for (char* const* e = env; *e != nullptr; ++e) all.emplace_back(*e);
  }
  // Walk from the end so the first sighting of a name is its last value.
  std::vector<std::string_view> kept;
  std::unordered_set<std::string_view> seen;
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if (seen.insert(nameOf(*it)).second) kept.push_back(*it);
  }
  // A=1, B=2, A=3 is collected as A=3, B=2 and turned round here to B=2, A=3.
  std::reverse(kept.begin(), kept.end());
  return kept;
}

const char* lookUp(const std::vector<std::string_view>& entries, std::string_view name) {
  for (std::string_view entry : entries) {
    // The size test comes first to keep the index in range.
    if (entry.size() > name.size() && entry[name.size()] == '=' && entry.substr(0, name.size()) == name) {
      return entry.data() + name.size() + 1;
    }
  }
  return nullptr;
}

}  // namespace morvik::runner
