// Helpers for the runCmd tests: run one command on a thread and take its
// text, and a look at our descriptors.
#pragma once

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace morvik::test {

// Runs runCmd on its own thread and returns the one text it sends.
std::string runText(const std::string& cmds, const std::vector<std::string>& args = {});

// The descriptor numbers this process holds open, ascending.
std::vector<int> openDescriptors();

// Marks every descriptor above 2 close-on-exec, so that only what the code
// under test leaks can reach a child.
void closeInheritedOnExec();

// True when no child of this process is left, running or unreaped.
bool noChildrenLeft();

// Sets or unsets (value null) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

 private:
  std::string name_;
  bool had_;
  std::string old_;
};

// Changes the working directory for one scope.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir);
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;
  ~ScopedCwd();

 private:
  std::string old_;
};

}  // namespace morvik::test
