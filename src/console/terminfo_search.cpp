// The look-up walks the directories in order and stops at the first file
// that can be read as a regular file: a missing or unreadable candidate
// moves on, an undecodable one ends the search. Nothing here decodes; the
// bytes go to decodeTerminfo().
#include "console/terminfo_search.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/text.h"
#include "common/unique_fd.h"
#include "console/terminfo_entry.h"

namespace morvik::console {

namespace {

// Compiled entries are at most a few tens of kilobytes.
constexpr std::size_t kEntryLimit = 1 << 16;

// Bytes of the UTF-8 character that s starts with; 1 when s does not start
// with a well-formed sequence, so such a byte stands for itself.
std::size_t firstCharacterLength(std::string_view s) {
  std::uint32_t cp;
  const std::size_t n = common::decodeUtf8(s, cp);
  return n == 0 ? 1 : n;
}

// The bytes of a regular file, or nothing when it cannot be opened or read
// (or is no regular file: a FIFO or device must not stall the start). A
// file larger than limit gives its first limit + 1 bytes.
std::optional<std::string> readEntryFile(const std::string& path, std::size_t limit) {
  common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string bytes;
  char buffer[4096];
  while (bytes.size() <= limit) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  if (bytes.size() > limit + 1) bytes.resize(limit + 1);
  return bytes;
}

}  // namespace

std::vector<std::string> terminfoDirectories(const std::function<std::string(const char*)>& env,
                                             const std::string& home) {
  std::vector<std::string> dirs;
  std::string terminfo = env("TERMINFO");
  if (!terminfo.empty()) dirs.push_back(terminfo);
  if (!home.empty()) dirs.push_back(home + "/.terminfo");
  std::string list = env("TERMINFO_DIRS");
  std::size_t start = 0;
  while (!list.empty()) {
    std::size_t colon = list.find(':', start);
    std::string element = list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!element.empty()) dirs.push_back(element);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  dirs.push_back("/etc/terminfo");
  dirs.push_back("/lib/terminfo");
  dirs.push_back("/usr/share/terminfo");
  return dirs;
}

std::vector<std::string> entryPaths(const std::string& directory, const std::string& term) {
  static constexpr char kHex[] = "0123456789abcdef";
  if (term.empty()) return {};
  const auto first = static_cast<unsigned char>(term[0]);
  std::string hex{kHex[first >> 4], kHex[first & 0x0f]};
  const std::string character = term.substr(0, firstCharacterLength(term));
  return {directory + "/" + character + "/" + term, directory + "/" + hex + "/" + term};
}

TerminfoFound findTerm(const std::vector<std::string>& directories, const std::string& term) {
  TerminfoFound found;
  if (term.empty() || term.find('/') != std::string::npos) {
    found.error = "database directory not found";
    return found;
  }
  for (const std::string& dir : directories) {
    for (const std::string& path : entryPaths(dir, term)) {
      std::optional<std::string> bytes = readEntryFile(path, kEntryLimit);
      if (!bytes) continue;
      if (bytes->size() > kEntryLimit) {
        found.error = "invalid terminfo entry: file larger than 65536 bytes";
        return found;
      }
      TerminfoEntry entry = decodeTerminfo(
          std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
      if (!entry.error.empty()) {
        found.error = entry.error;
        return found;
      }
      found.path = path;
      found.colours = entry.maxColors;
      return found;
    }
  }
  found.error = "database directory not found";
  return found;
}

std::string realUserHome() {
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::size_t size = suggested > 0 ? static_cast<std::size_t>(suggested) : 16384;
  for (int attempt = 0; attempt < 8; ++attempt, size *= 2) {
    std::string buffer(size, '\0');
    passwd entry{};
    passwd* result = nullptr;
    int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result);
    if (rc == ERANGE) continue;
    if (rc != 0 || result == nullptr || result->pw_dir == nullptr) return {};
    return result->pw_dir;
  }
  return {};
}

}  // namespace morvik::console
