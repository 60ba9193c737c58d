#include "runner/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_set>

// glibc 2.34 and later close a whole range of descriptors in the spawned
// child. The weak reference lets the tool run on an older C library too,
// where it is null and addCloseFrom below names the descriptors one by one.
extern "C" int posix_spawn_file_actions_addclosefrom_np(posix_spawn_file_actions_t* actions, int from) noexcept
    __attribute__((weak));

namespace morvik::runner {

namespace {

// One pipe's worth per read.
constexpr std::size_t kReadSize = 64 * 1024;

std::string_view nameOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

class FileActions {
 public:
  FileActions() { error_ = ::posix_spawn_file_actions_init(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  ~FileActions() {
    if (error_ == 0) ::posix_spawn_file_actions_destroy(&actions_);
  }
  int error() const { return error_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  int error_;
};

class Attributes {
 public:
  Attributes() { error_ = ::posix_spawnattr_init(&attr_); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  ~Attributes() {
    if (error_ == 0) ::posix_spawnattr_destroy(&attr_);
  }
  int error() const { return error_; }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
  int error_;
};

// Empties the eventfd wakeFd; a wake-up after this makes it readable again.
void emptyWake(int wakeFd) {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t got = ::read(wakeFd, &count, sizeof count);
}

struct DirClose {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// One close action for each descriptor from `from` up that is open now and
// would survive the exec. The tool opens every descriptor of its own with
// close-on-exec, so these are only ones it inherited without it; they stay
// open from start to end, so the list made here still holds in the spawn.
// The list comes from /proc/self/fd, or, where /proc is not mounted, from
// asking each number up to the descriptor limit (at most 65536).
int addCloseInherited(posix_spawn_file_actions_t* actions, int from) {
  auto addIfInherited = [&](int fd) -> int {
    if (fd < from) return 0;
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || (flags & FD_CLOEXEC) != 0) return 0;
    return ::posix_spawn_file_actions_addclose(actions, fd);
  };
  std::unique_ptr<DIR, DirClose> dir(::opendir("/proc/self/fd"));  // opendir sets close-on-exec
  if (dir) {
    const int own = ::dirfd(dir.get());
    while (const dirent* entry = ::readdir(dir.get())) {
      if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
      const int fd = std::atoi(entry->d_name);
      if (fd == own) continue;
      if (int err = addIfInherited(fd); err != 0) return err;
    }
    return 0;
  }
  rlimit limit{};
  rlim_t last = 1024;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) last = limit.rlim_cur;
  last = std::min<rlim_t>(last, 65536);
  for (int fd = from; static_cast<rlim_t>(fd) < last; ++fd) {
    if (int err = addIfInherited(fd); err != 0) return err;
  }
  return 0;
}

}  // namespace

int addCloseFrom(posix_spawn_file_actions_t* actions, int from, bool useCloseFrom) {
  if (useCloseFrom && &::posix_spawn_file_actions_addclosefrom_np != nullptr) {
    return ::posix_spawn_file_actions_addclosefrom_np(actions, from);
  }
  return addCloseInherited(actions, from);
}

std::vector<std::string_view> childEnvironment(char* const* env) {
  std::vector<std::string_view> all;
  if (env != nullptr) {
    for (char* const* e = env; *e != nullptr; ++e) all.emplace_back(*e);
  }
  // Walk from the end so the first sighting of a name is its last value.
  std::vector<std::string_view> kept;
  std::unordered_set<std::string_view> seen;
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if (seen.insert(nameOf(*it)).second) kept.push_back(*it);
  }
  std::reverse(kept.begin(), kept.end());
  return kept;
}

const char* lookUp(const std::vector<std::string_view>& entries, std::string_view name) {
  for (std::string_view entry : entries) {
    if (entry.size() > name.size() && entry[name.size()] == '=' && entry.substr(0, name.size()) == name) {
      return entry.data() + name.size() + 1;
    }
  }
  return nullptr;
}

int liftAboveStandard(common::UniqueFd& fd) {
  if (fd.get() > 2) return 0;
  const int lifted = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (lifted < 0) return errno;
  fd.reset(lifted);
  return 0;
}

int startChild(const char* path, char* const argv[], char* const envp[], int stdinFd, int outFd, pid_t& pid) {
  FileActions actions;
  if (actions.error() != 0) return actions.error();
  if (int err = ::posix_spawn_file_actions_adddup2(actions.get(), stdinFd, 0); err != 0) return err;
  if (int err = ::posix_spawn_file_actions_adddup2(actions.get(), outFd, 1); err != 0) return err;
  if (int err = ::posix_spawn_file_actions_adddup2(actions.get(), outFd, 2); err != 0) return err;
  // Also what the tool inherited without close-on-exec stays behind.
  if (int err = addCloseFrom(actions.get(), 3, true); err != 0) return err;

  Attributes attr;
  if (attr.error() != 0) return attr.error();
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  // Every signal back to its default. glibc's sigfillset leaves out the two
  // signals it keeps for itself (32 and 33), and its spawn then sets those to
  // SIG_IGN in the child, which the exec would keep; a set with every bit on
  // names them too.
  sigfillset(&all);
  std::memset(&all, 0xFF, sizeof all);
  if (int err = ::posix_spawnattr_setsigmask(attr.get(), &none); err != 0) return err;
  if (int err = ::posix_spawnattr_setsigdefault(attr.get(), &all); err != 0) return err;
  if (int err = ::posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF); err != 0) {
    return err;
  }
  return ::posix_spawn(&pid, path, actions.get(), attr.get(), argv, envp);
}

int gatherOutput(int fd, std::string& out) noexcept {
  try {
    char buffer[kReadSize];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        out.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0) {
        return 0;
      } else if (errno != EINTR) {
        return errno;
      }
    }
  } catch (...) {  // std::bad_alloc or std::length_error from growing out
    return ENOMEM;
  }
}

int gatherOutputUnless(int fd, std::string& out, int wakeFd, const std::function<bool()>& giveUp) noexcept {
  try {
    char buffer[kReadSize];
    for (;;) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (fds[1].revents != 0) {
        emptyWake(wakeFd);
        if (giveUp()) return kGaveUp;
      }
      if (fds[0].revents == 0) continue;
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        out.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0) {
        return 0;
      } else if (errno != EINTR) {
        return errno;
      }
    }
  } catch (...) {  // std::bad_alloc or std::length_error from growing out
    return ENOMEM;
  }
}

int waitChildUnless(pid_t pid, int pidFd, FinalState& state, int wakeFd, const std::function<bool()>& giveUp) {
  if (pidFd < 0) return waitChild(pid, state);
  for (;;) {
    pollfd fds[2] = {{pidFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return waitChild(pid, state);  // cannot poll: the plain wait
    }
    if (fds[0].revents != 0) return waitChild(pid, state);  // ended: waitid does not block
    if (fds[1].revents != 0) {
      emptyWake(wakeFd);
      if (giveUp()) return kGaveUp;
    }
  }
}

common::UniqueFd openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  return common::UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));  // close-on-exec always
#else
  (void)pid;
  return common::UniqueFd();
#endif
}

void drainOutput(int fd) noexcept {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno != EINTR)) return;
  }
}

int waitChild(pid_t pid, FinalState& state) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) != 0) {
    if (errno != EINTR) return errno;
  }
  state = FinalState{};
  if (info.si_code == CLD_EXITED) {
    state.exitStatus = info.si_status & 0xFF;
  } else {
    state.signaled = true;
    state.signal = info.si_status;
    state.coreDumped = info.si_code == CLD_DUMPED;
  }
  return 0;
}

}  // namespace morvik::runner
