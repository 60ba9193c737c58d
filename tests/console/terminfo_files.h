// Building capability databases for the terminfo tests in a temporary
// directory.
#pragma once

#include <cstdlib>
#include <string>

#include "support/temp_dir.h"

namespace morvik::test {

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

}  // namespace morvik::test
