// Building capability databases for the terminfo tests in a temporary
// directory.
#pragma once

#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace morvik::test {

// Compiles terminfo source text into directory with tic -x; true on success.
inline bool compileTerminfo(const TempDir& scratch, const std::string& directory, const std::string& source) {
  static int serial = 0;
  std::string file = scratch / ("source-" + std::to_string(++serial) + ".ti");
  writeFile(file, source);
  RunOptions options;
  options.args = {"-x", "-o", directory, file};
  options.env = currentEnv();
  const RunResult run = runProgram(findOnPath("tic"), options);
  return run.exited && run.status == 0;
}

}  // namespace morvik::test
