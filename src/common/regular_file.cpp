#include "common/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/quote.h"
#include "common/text.h"
#include "common/unique_fd.h"

namespace morvik::common {

ReadStatus openWithoutBlocking(const std::string& path, OpenedFile& file, std::string& error) {
  file = OpenedFile{};
  file.fd.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!file.fd) {
    const int err = errno;
    error = errnoText(err);
    return err == ENOENT ? ReadStatus::missing : ReadStatus::failed;
  }
  struct stat st {};
  if (::fstat(file.fd.get(), &st) != 0) {
    error = errnoText(errno);
    file.fd.reset();
    return ReadStatus::failed;
  }
  file.regular = S_ISREG(st.st_mode);
  file.directory = S_ISDIR(st.st_mode);
  file.size = static_cast<unsigned long long>(st.st_size);
  return ReadStatus::ok;
}

ReadStatus readOpenedFile(const OpenedFile& file, std::string& out, std::string& error, std::size_t maxBytes) {
  out.clear();
  if (!file.regular) {
    error = file.directory ? "a directory, not a regular file" : "not a regular file";
    return ReadStatus::failed;
  }
  const std::string tooLarge = "larger than " + std::to_string(maxBytes) + " bytes";
  if (file.size > maxBytes) {
    error = tooLarge;
    return ReadStatus::failed;
  }
  out.resize(static_cast<std::size_t>(file.size) + 1);  // one more: a file that grew shows itself
  std::size_t have = 0;
  for (;;) {
    if (have == out.size()) {
      if (out.size() > maxBytes) {
        out.clear();
        error = tooLarge;
        return ReadStatus::failed;
      }
      out.resize(out.size() < maxBytes / 2 ? out.size() * 2 : maxBytes + 1);
    }
    const ssize_t n = ::read(file.fd.get(), out.data() + have, out.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.clear();
      error = errnoText(errno);
      return ReadStatus::failed;
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  out.resize(have);
  return ReadStatus::ok;
}

ReadStatus readRegularFile(const std::string& path, std::string& out, std::string& error, std::size_t maxBytes) {
  out.clear();
  OpenedFile file;
  const ReadStatus opened = openWithoutBlocking(path, file, error);
  if (opened != ReadStatus::ok) return opened;
  return readOpenedFile(file, out, error, maxBytes);
}

std::string pathForMessage(const std::string& path) {
  for (const char c : path) {
    if (c <= ' ' || c > '~' || c == '"' || c == '\\' || c == ',' || c == ';') return quoteText(path);
  }
  return path;
}

bool isDirectory(const std::string& path, std::string& error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    error = errnoText(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) return true;
  error = "not a directory";
  return false;
}

}  // namespace morvik::common
