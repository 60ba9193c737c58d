/*
 * Reads this process's descriptors from /proc and its children through waitid, and changes the
 * environment or working directory with guards that save the old state first and restore it on
 * destruction.
 */
#include "support/process_state.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace morvik::test {

std::vector<int> openDescriptors() {
  std::vector<int> fds;
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/proc/self/fd"), ::closedir);
  if (dir == nullptr) throw std::runtime_error("cannot list /proc/self/fd");
  // The listing itself holds a descriptor, which is closed on return and so left out.
  const int own = ::dirfd(dir.get());
  while (const dirent* entry = ::readdir(dir.get())) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != own) fds.push_back(fd);
  }
  std::sort(fds.begin(), fds.end());
  return fds;
}

void closeInheritedOnExec() {
  for (int fd : openDescriptors()) {
    if (fd > 2) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
}

bool noChildrenLeft() {
  siginfo_t info{};
  // A running child makes waitid return 0, and so does an exited one, which this call also reaps;
  // only ECHILD means none are left.
  return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG) != 0 && errno == ECHILD;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  const char* old = std::getenv(name);
  // had_ tells an unset variable from an empty one.
  had_ = old != nullptr;
  if (had_) old_ = old;
  if (value != nullptr) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (had_) {
    ::setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedCwd::ScopedCwd(const std::string& dir) : old_(std::filesystem::current_path().string()) {
  std::filesystem::current_path(dir);
}

ScopedCwd::~ScopedCwd() {
  // The error_code overload keeps the destructor from throwing.
  std::error_code ec;
  std::filesystem::current_path(old_, ec);
}

}  // namespace morvik::test
