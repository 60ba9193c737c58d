// The state this process hands to its children: a look at its descriptors
// and children, and its environment and working directory changed for one
// scope.
#pragma once

#include <string>
#include <vector>

namespace morvik::test {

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
