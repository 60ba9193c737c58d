// A fresh directory under TMPDIR (or /tmp) for one test, removed with its
// contents at the end; and writing and reading whole files. A directory or
// file that cannot be made throws std::runtime_error, which fails the test.
#pragma once

#include <string>
#include <string_view>

namespace morvik::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Writes bytes to name below the directory; returns the file's path.
  std::string write(const std::string& name, std::string_view bytes, unsigned mode = 0644) const;

 private:
  std::string path_;
};

// Writes bytes to path, making the folders above it, and gives it mode.
void writeFile(const std::string& path, std::string_view bytes, unsigned mode = 0644);

// The whole content of a file; empty when it cannot be read.
std::string readFile(const std::string& path);

}  // namespace morvik::test
