// One child process: the environment it is given, its start, the gathering
// of its output and the wait for its end.
//
// The child is started with posix_spawn, which on glibc reports a failed exec
// (ENOENT, EACCES, ENOEXEC, ETXTBSY, ...) through its return value, so no
// pipe for exec errors is needed. The child gets an empty signal mask and the
// default disposition of every signal, whatever the calling thread had set;
// its descriptors 0, 1 and 2 are the given ones, and every other descriptor
// is closed in the spawn, also one the tool inherited without close-on-exec.
//
// Errors are returned as error numbers (0 for success); nothing throws.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/unique_fd.h"

namespace morvik::runner {

// The environment handed to a child: the entries of env (a null-terminated
// array such as environ), each name once with its last value, in the order of
// those last occurrences, so the child and the PATH search agree on what a
// variable holds. The views point into env's strings. An entry without "="
// counts as a name.
std::vector<std::string_view> childEnvironment(char* const* env);

// The value of name in entries, or null when it is absent. The result points
// into the entry, which is NUL-terminated.
const char* lookUp(const std::vector<std::string_view>& entries, std::string_view name);

// Moves fd above the three standard descriptors (keeping close-on-exec), so
// that the child's dup2 onto 0, 1 and 2 never meets one of our own
// descriptors already sitting there. Returns 0 or an error number.
int liftAboveStandard(common::UniqueFd& fd);

// Adds to actions the closing, in the child, of every descriptor from `from`
// up that the exec would keep: with posix_spawn_file_actions_addclosefrom_np
// where the C library has it and useCloseFrom is true, otherwise one close
// action for each such descriptor open now. Returns 0 or an error number.
int addCloseFrom(posix_spawn_file_actions_t* actions, int from, bool useCloseFrom);

// Starts path with the null-terminated vectors argv and envp, stdinFd as
// descriptor 0 and outFd as both 1 and 2. Both must be above 2. Returns 0
// and sets pid, or returns the error number.
int startChild(const char* path, char* const argv[], char* const envp[], int stdinFd, int outFd, pid_t& pid);

// Appends everything read from fd to out until end of input, in plain reads
// into a growing string. Returns 0, or the error number of the failed read
// (ENOMEM when the string cannot grow); out then holds what was read before
// the failure.
int gatherOutput(int fd, std::string& out) noexcept;

// How a child ended.
struct FinalState {
  bool signaled = false;
  int exitStatus = 0;  // 0 to 255 when !signaled
  int signal = 0;      // when signaled
  bool coreDumped = false;
};

// Waits for pid to end (retrying on EINTR). Returns 0 and sets state, or the
// error number of waitid.
int waitChild(pid_t pid, FinalState& state);

// The same two waits for a caller that may be called off (runCmdHere): each
// also returns kGaveUp once wakeFd (an eventfd) has become readable and
// giveUp() then holds; wakeFd is read empty before giveUp is asked, so no
// wake-up is lost. The wait for the end polls pidFd (a pidfd of the child);
// without one it cannot be called off and is waitChild's.
inline constexpr int kGaveUp = -1;
int gatherOutputUnless(int fd, std::string& out, int wakeFd, const std::function<bool()>& giveUp) noexcept;
int waitChildUnless(pid_t pid, int pidFd, FinalState& state, int wakeFd, const std::function<bool()>& giveUp);

// A pidfd of the child pid (close-on-exec), or none where the kernel has no
// pidfd_open (before Linux 5.3) or it fails.
common::UniqueFd openPidFd(pid_t pid);

// Reads fd to its end, throwing the bytes away. Never throws.
void drainOutput(int fd) noexcept;

}  // namespace morvik::runner
