// A fresh directory under TMPDIR (or /tmp), removed with its contents at the
// end of the test; and small file helpers for building capability
// databases in it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace morvik::console::testing {

class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/console-test-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline bool haveProgram(const char* name) {
  std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Compiles terminfo source text into directory with tic -x; true on success.
inline bool compileTerminfo(const TempDir& scratch, const std::string& directory, const std::string& source) {
  static int serial = 0;
  std::string file = scratch / ("source-" + std::to_string(++serial) + ".ti");
  writeFile(file, source);
  std::string command = "tic -x -o '" + directory + "' '" + file + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

}  // namespace morvik::console::testing
