// Starting a child and waiting for its end.
//
// The child is started with posix_spawn, which on glibc reports a failed exec
// (ENOENT, EACCES, ENOEXEC, ETXTBSY, ...) through its return value, so no
// pipe for exec errors is needed. The child gets an empty signal mask and the
// default disposition of every signal, whatever the calling thread had set;
// its descriptors 0, 1 and 2 are the given ones, and nothing else of ours
// survives the exec because every descriptor we open is close-on-exec.
#pragma once

#include <sys/types.h>

namespace morvik::runner {

// Starts path with the null-terminated vectors argv and envp, stdinFd as
// descriptor 0 and outFd as both 1 and 2. Both must be above 2. Returns 0
// and sets pid, or returns the error number.
int startChild(const char* path, char* const argv[], char* const envp[], int stdinFd, int outFd, pid_t& pid);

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

}  // namespace morvik::runner
