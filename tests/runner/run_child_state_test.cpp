// What the child inherits: the environment with repeated variables reduced
// to their last value, the working directory, and a clean signal state
// whatever the calling thread had set.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_text.h"
#include "support/process_state.h"
#include "support/temp_dir.h"

extern char** environ;

namespace morvik::runner {
namespace {

using test::runText;
using test::ScopedCwd;
using test::TempDir;

class SwappedEnviron {
 public:
  explicit SwappedEnviron(std::vector<char*>& entries) : old_(environ) {
    entries.push_back(nullptr);
    environ = entries.data();
  }
  SwappedEnviron(const SwappedEnviron&) = delete;
  SwappedEnviron& operator=(const SwappedEnviron&) = delete;
  ~SwappedEnviron() { environ = old_; }

 private:
  char** old_;
};

TEST(ChildState, RepeatedVariableKeepsItsLastValue) {
  std::string a = "MORVIK_A=1", dup1 = "MORVIK_DUP=first", path1 = "PATH=/nonexistent", dup2 = "MORVIK_DUP=last",
              path2 = "PATH=/usr/bin:/bin", b = "MORVIK_B=x=y";
  std::vector<char*> entries = {a.data(), dup1.data(), path1.data(), dup2.data(), path2.data(), b.data()};
  std::string text;
  {
    SwappedEnviron swap(entries);
    // The search uses the last PATH too, or env would not be found.
    text = runText("env");
  }
  EXPECT_EQ(text, "MORVIK_A=1\nMORVIK_DUP=last\nPATH=/usr/bin:/bin\nMORVIK_B=x=y\n");
}

TEST(ChildState, EmptyEnvironmentStaysEmpty) {
  std::vector<char*> entries;
  std::string text;
  {
    SwappedEnviron swap(entries);
    text = runText("/usr/bin/env");
  }
  EXPECT_EQ(text, "");
}

TEST(ChildState, WorkingDirectoryIsTheCallers) {
  TempDir tmp;
  ScopedCwd cwd(tmp.path());
  EXPECT_EQ(runText("pwd"), std::filesystem::canonical(tmp.path()).string() + "\n");
}

TEST(ChildState, SignalMaskAndDispositionsAreReset) {
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGCHLD);
  sigset_t oldMask;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &oldMask), 0);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction oldInt {
  }, oldPipe{};
  ::sigaction(SIGINT, &ignore, &oldInt);
  ::sigaction(SIGPIPE, &ignore, &oldPipe);

  // runText's thread inherits this thread's mask.
  const std::string text = runText("grep", {"-E", "^Sig(Blk|Ign):", "/proc/self/status"});

  ::sigaction(SIGINT, &oldInt, nullptr);
  ::sigaction(SIGPIPE, &oldPipe, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  EXPECT_EQ(text, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

// Whether this system writes a core for a process that asks for one; the
// kernel's core_pattern may discard it, and then no flag is set.
bool systemDumpsCore(const std::string& dir) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    if (::setrlimit(RLIMIT_CORE, &unlimited) != 0 || ::chdir(dir.c_str()) != 0) ::_exit(1);
    ::signal(SIGSEGV, SIG_DFL);
    ::raise(SIGSEGV);
    ::_exit(1);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return false;
  return WIFSIGNALED(status) && WCOREDUMP(status);
}

TEST(ChildState, CoreDumpIsReported) {
  TempDir tmp;
  const std::string expected =
      systemDumpsCore(tmp.path()) ? "signal: segmentation fault (core dumped)\n" : "signal: segmentation fault\n";
  EXPECT_EQ(runText("sh", {"-c", "cd \"$0\" && ulimit -c unlimited && kill -SEGV $$", tmp.path()}), expected);
}

TEST(ChildState, SegmentationFaultWithoutCore) {
  EXPECT_EQ(runText("sh", {"-c", "ulimit -c 0 && kill -SEGV $$"}), "signal: segmentation fault\n");
}

}  // namespace
}  // namespace morvik::runner
