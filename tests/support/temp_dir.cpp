/*
 * Makes a uniquely named directory and removes it with its owner, and writes and reads whole
 * files; TempDir::write goes through writeFile, so both follow the same rules for folders and
 * modes.
 */
#include "support/temp_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "common/unique_fd.h"

namespace morvik::test {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/morvik-test-XXXXXX";
  // mkdtemp replaces the six X characters in place, so pattern then holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern + " failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, std::string_view bytes, unsigned mode) const {
  const std::string file = *this / name;
  writeFile(file, bytes, mode);
  return file;
}

void writeFile(const std::string& path, std::string_view bytes, unsigned mode) {
  std::error_code ignored;
  // A failure here is left to surface as the failed open below.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  common::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) throw std::runtime_error("cannot create " + path);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n <= 0) throw std::runtime_error("cannot write " + path);
    done += static_cast<std::size_t>(n);
  }
  // chmod comes last so that the umask cannot trim the mode and a read-only file can still be
  // filled. Closing explicitly catches an error reported only then.
  if (fd.close() != 0 || ::chmod(path.c_str(), mode) != 0) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace morvik::test
