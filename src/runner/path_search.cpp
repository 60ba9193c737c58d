/*
 * Finds the first executable file for a name along a colon-separated list of directories, tidying
 * each candidate path by its text alone. Links are not looked at, so a/link/.. becomes a wherever
 * the link leads.
 */
#include "runner/path_search.h"

#include <sys/stat.h>

#include <vector>

namespace morvik::runner {

std::string cleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A relative path keeps its leading "..", as in ../../x, while under the root it is dropped:
      // /../x becomes /x.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  out.reserve(path.size() + 1);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0 || rooted) out.push_back('/');
    out.append(parts[i]);
  }
  if (out.empty() && rooted) out.push_back('/');
  if (out.empty()) out.push_back('.');
  return out;
}

std::optional<std::string> findProgram(std::string_view name, const char* pathValue) {
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  // c_str() would end at the NUL, so stat would test a shorter name.
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  if (pathValue == nullptr) return std::nullopt;
  const std::string_view path(pathValue);
  if (path.empty()) return std::nullopt;
  std::size_t pos = 0;
  // With <= an empty last entry still counts: "/bin:" tries /bin, then the current directory.
  while (pos <= path.size()) {
    std::size_t end = path.find(':', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view dir = path.substr(pos, end - pos);
    pos = end + 1;
    if (dir.empty()) dir = ".";
    std::string candidate(dir);
    candidate += '/';
    candidate += name;
    // Here ./tool becomes plain tool, a path relative to the current directory.
    candidate = cleanPath(candidate);
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && (st.st_mode & 0111) != 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace morvik::runner
