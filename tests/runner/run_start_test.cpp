// Finding and starting the program: the PATH search as runCmd makes it, the
// start failures with their messages, and the failures of the run's own
// descriptors and of the wait.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_fd.h"
#include "queue/rendezvous.h"
#include "run_text.h"
#include "runner/run_cmd.h"
#include "support/process_state.h"
#include "support/temp_dir.h"

namespace morvik::runner {
namespace {

using test::noChildrenLeft;
using test::openDescriptors;
using test::runText;
using test::ScopedCwd;
using test::ScopedEnv;
using test::TempDir;
using test::writeFile;

// The same text is expected whether PATH names only directories without the program, is empty, or
// is unset.
const std::string kNotFound = "exec: \"nordvpn\": executable file not found in $PATH\n";

// The program prints its own label, so the text of a run tells which of several files with one
// name was started.
std::string script(const std::string& says) { return "#!/bin/sh\necho " + says + "\n"; }

// Each test starts with three empty directories and fills them as it needs; their order in PATH
// then decides what is found.
class PathSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"a", "b", "c"}) ASSERT_EQ(::mkdir((tmp / d).c_str(), 0755), 0);
  }
  TempDir tmp;
};

TEST_F(PathSearch, AbsentFromEveryDirectoryIsNotFound) {
  // The slash binds tighter than the plus, so this joins two full paths with a colon.
  ScopedEnv path("PATH", (tmp / "a" + ":" + tmp / "b").c_str());
  const std::vector<int> before = openDescriptors();
  EXPECT_EQ(runText("nordvpn", {"status"}), kNotFound);
  EXPECT_EQ(openDescriptors(), before);
}

// An empty PATH has no elements at all. It differs from ":", whose empty elements stand for the
// working directory.
TEST_F(PathSearch, UnsetOrEmptyPathIsNotFound) {
  {
    ScopedEnv path("PATH", nullptr);
    EXPECT_EQ(runText("nordvpn", {"status"}), kNotFound);
  }
  {
    ScopedEnv path("PATH", "");
    EXPECT_EQ(runText("nordvpn", {"status"}), kNotFound);
  }
}

// The unusable entries come first in PATH, so reaching "c" shows that the search goes on past them
// instead of stopping with an error.
TEST_F(PathSearch, DirectoryAndFileWithoutExecuteBitAreSkipped) {
  ASSERT_EQ(::mkdir((tmp / "a/nordvpn").c_str(), 0755), 0);
  writeFile(tmp / "b/nordvpn", script("b"), 0644);
  writeFile(tmp / "c/nordvpn", script("c"), 0755);
  ScopedEnv path("PATH", (tmp / "a" + ":" + tmp / "b" + ":" + tmp / "c").c_str());
  EXPECT_EQ(runText("nordvpn"), "c\n");
}

TEST_F(PathSearch, FirstMatchWinsAndAnyExecuteBitQualifies) {
  // Mode 0701 has no execute bit for the group, yet the file counts as a match and hides the one
  // in b.
  writeFile(tmp / "a/nordvpn", script("a"), 0701);
  writeFile(tmp / "b/nordvpn", script("b"), 0755);
  ScopedEnv path("PATH", (tmp / "a" + ":" + tmp / "b").c_str());
  EXPECT_EQ(runText("nordvpn"), "a\n");
}

// The target's directory c is not in PATH, so "real" can only come through the link in b, after
// the dangling one in a was passed over.
TEST_F(PathSearch, SymbolicLinksAreFollowed) {
  writeFile(tmp / "c/real", script("real"), 0755);
  ASSERT_EQ(::symlink("/nonexistent/nordvpn", (tmp / "a/nordvpn").c_str()), 0);  // dangling: skipped
  ASSERT_EQ(::symlink((tmp / "c/real").c_str(), (tmp / "b/nordvpn").c_str()), 0);
  ScopedEnv path("PATH", (tmp / "a" + ":" + tmp / "b").c_str());
  EXPECT_EQ(runText("nordvpn"), "real\n");
}

// The working directory is a, and the empty element stands first, last and in the middle in turn.
// In the first and third case b has a match as well, so "cwd" also proves that the element keeps
// its place in the order.
TEST_F(PathSearch, EmptyElementSearchesTheWorkingDirectoryInItsPlace) {
  writeFile(tmp / "a/nordvpn", script("cwd"), 0755);
  writeFile(tmp / "b/nordvpn", script("b"), 0755);
  ScopedCwd cwd(tmp / "a");
  {
    ScopedEnv path("PATH", (":" + tmp / "b").c_str());
    EXPECT_EQ(runText("nordvpn"), "cwd\n");
  }
  {
    ScopedEnv path("PATH", (tmp / "c" + ":").c_str());
    EXPECT_EQ(runText("nordvpn"), "cwd\n");
  }
  {
    ScopedEnv path("PATH", (tmp / "c" + "::" + tmp / "b").c_str());
    EXPECT_EQ(runText("nordvpn"), "cwd\n");
  }
}

TEST_F(PathSearch, ElementsAreJoinedInCleanedForm) {
  // A start failure names the program path, which shows the cleaned join.
  writeFile(tmp / "c/nordvpn", "not a program\n", 0755);
  {
    ScopedEnv path("PATH", (tmp / "a/../c//").c_str());
    // "a/../c//" joined with the name becomes "c/nordvpn": the parent step and the doubled slash
    // are gone.
    EXPECT_EQ(runText("nordvpn"), "fork/exec " + tmp / "c/nordvpn" + ": exec format error\n");
  }
  ScopedCwd cwd(tmp / "c");
  {
    ScopedEnv path("PATH", ".");
    // Joining "." leaves the bare name without "./", and the file in the working directory must
    // still be the one that is started.
    EXPECT_EQ(runText("nordvpn"), "fork/exec nordvpn: exec format error\n");
  }
  {
    ScopedEnv path("PATH", ":");
    EXPECT_EQ(runText("nordvpn"), "fork/exec nordvpn: exec format error\n");
  }
}

// The second program lands in a directory that PATH lists earlier. A path remembered from the
// first run would give "first" again.
TEST_F(PathSearch, SearchIsMadeAfreshEveryRun) {
  writeFile(tmp / "b/nordvpn", script("first"), 0755);
  ScopedEnv path("PATH", (tmp / "a" + ":" + tmp / "b").c_str());
  EXPECT_EQ(runText("nordvpn"), "first\n");
  writeFile(tmp / "a/nordvpn", script("second"), 0755);
  EXPECT_EQ(runText("nordvpn"), "second\n");
}

// PATH is unset, so any search would end in the not-found text; both the absolute and the relative
// name must bypass it.
TEST_F(PathSearch, NameWithSlashIsUsedWithoutSearch) {
  writeFile(tmp / "a/tool", script("tool"), 0755);
  ScopedEnv path("PATH", nullptr);
  EXPECT_EQ(runText(tmp / "a/tool"), "tool\n");
  ScopedCwd cwd(tmp / "a");
  EXPECT_EQ(runText("./tool"), "tool\n");
}

// Quotes, the backslash, the line feed and the escape byte come out as visible escapes, so the
// message stays on one line and sends no control sequence to a terminal.
TEST_F(PathSearch, NotFoundNameIsQuotedAndEscaped) {
  ScopedEnv path("PATH", (tmp / "a").c_str());
  EXPECT_EQ(runText("say \"hi\"\\\n\x1b[31m"),
            "exec: \"say \\\"hi\\\"\\\\\\n\\x1b[31m\": executable file not found in $PATH\n");
  EXPECT_EQ(runText(""), "exec: \"\": executable file not found in $PATH\n");
}

struct StartFailure {
  const char* name;
  const char* content;  // null: no file at all
  // Used only when content is given.
  unsigned mode;
  const char* description;
};

void PrintTo(const StartFailure& c, std::ostream* os) { *os << c.description; }

class StartFails : public ::testing::TestWithParam<StartFailure> {};

// The program path contains a slash, so no search takes place and the failure is that of the start
// itself. A failed start must leave neither a descriptor nor an unreaped child behind.
TEST_P(StartFails, MessageNamesPathAndCause) {
  const StartFailure& c = GetParam();
  TempDir tmp;
  const std::string program = tmp / "prog";
  if (c.content != nullptr) writeFile(program, c.content, c.mode);
  const std::vector<int> before = openDescriptors();
  EXPECT_EQ(runText(program, {"arg"}), "fork/exec " + program + ": " + c.description + "\n");
  EXPECT_EQ(openDescriptors(), before);
  EXPECT_TRUE(noChildrenLeft());
}

// A script with a missing interpreter reports the same cause as a missing file, since exec gives
// ENOENT for both. Text without a "#!" line is an error and is not handed to a shell.
const StartFailure kStartFailures[] = {
    {"NotAProgram", "just some text\n", 0755, "exec format error"},
    {"EmptyFile", "", 0755, "exec format error"},
    {"InterpreterMissing", "#!/nonexistent/interpreter\necho never\n", 0755, "no such file or directory"},
    {"NoSuchFile", nullptr, 0, "no such file or directory"},
    {"NoExecuteBit", "#!/bin/sh\necho never\n", 0644, "permission denied"},
};

INSTANTIATE_TEST_SUITE_P(Files, StartFails, ::testing::ValuesIn(kStartFailures),
                         [](const ::testing::TestParamInfo<StartFailure>& info) {
                           return std::string(info.param.name);
                         });

TEST(StartFailsToo, DirectoryGivenWithSlash) {
  TempDir tmp;
  EXPECT_EQ(runText(tmp.path()), "fork/exec " + tmp.path() + ": permission denied\n");
}

TEST(StartFailsToo, ProgramOpenForWritingIsBusy) {
  TempDir tmp;
  const std::string program = tmp / "busy";
  // Has to stay open across the run: Linux refuses to execute a file that someone holds open for
  // writing.
  const common::UniqueFd writer(::open(program.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0755));
  ASSERT_TRUE(writer.valid());
  ASSERT_EQ(::write(writer.get(), "#!/bin/sh\n", 10), 10);
  EXPECT_EQ(runText(program), "fork/exec " + program + ": text file busy\n");
}

TEST(StartFailsToo, ArgumentWithNulByteIsRefused) {
  // The explicit length 8 keeps the NUL inside the string. Arguments end at their first NUL, so a
  // child would have seen just "echo a".
  EXPECT_EQ(runText("/bin/sh", {"-c", std::string("echo a\0b", 8)}), "fork/exec /bin/sh: invalid argument\n");
}

// Lowers the descriptor limit so that exactly `spare` more descriptors fit.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(int spare) {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    // dup returns the lowest free number, which is the next one an open would get. Descriptor 0
    // must be open for this.
    const int lowestFree = ::dup(0);
    ::close(lowestFree);
    // The hard limit is kept as it was, so the destructor may raise the soft one again without
    // privileges.
    rlimit low = old_;
    // The limit is one above the highest number allowed. If 5 is the lowest free number, spare 0
    // sets 5 and nothing fits; spare 1 sets 6 and only 5 can be opened.
    low.rlim_cur = static_cast<rlim_t>(lowestFree + spare);
    ::setrlimit(RLIMIT_NOFILE, &low);
  }
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &old_); }

 private:
  rlimit old_{};
};

// Runs `true` with room for only `spare` more descriptors. The runner's
// thread is started before the limit drops: sanitizer checks at thread start
// need descriptors of their own.
std::string runTrueWithSpareDescriptors(int spare) {
  // Holds the started thread back until the limit is in force.
  queue::Rendezvous<int> go;
  queue::Rendezvous<std::string> result;
  std::thread task([&] {
    go.receive();
    runCmd(result, "true", {});
  });
  std::string text;
  {
    DescriptorLimit limit(spare);
    go.send(1);
    // Receiving inside the scope keeps the limit low until runCmd has its text; the join comes
    // after the limit is restored.
    text = result.receive().value_or("nothing sent");
  }
  task.join();
  return text;
}

TEST(RunResources, NullDeviceThatCannotOpen) {
  const std::vector<int> before = openDescriptors();
  // The null device is the first descriptor the run asks for, so with no room its open fails.
  EXPECT_EQ(runTrueWithSpareDescriptors(0), "open /dev/null: too many open files\n");
  EXPECT_EQ(openDescriptors(), before);
}

TEST(RunResources, PipeThatCannotBeMade) {
  const std::vector<int> before = openDescriptors();
  // The null device takes the single spare number, and the pipe, which needs two, cannot be made.
  EXPECT_EQ(runTrueWithSpareDescriptors(1), "pipe2: too many open files\n");
  EXPECT_EQ(openDescriptors(), before);
}

// The command itself succeeds and would give an empty text, so the message can only come from the
// wait. The old disposition is put back before the check, as later tests need their children to be
// waitable.
TEST(RunResources, WaitThatFails) {
  // With SIGCHLD ignored the kernel reaps children itself and waitid has
  // nothing to report.
  struct sigaction ignore {};
  struct sigaction old {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGCHLD, &ignore, &old);
  const std::string text = runText("true");
  ::sigaction(SIGCHLD, &old, nullptr);
  EXPECT_EQ(text, "waitid: no child processes\n");
}

TEST(RunResources, StandardDescriptorsClosedInTheCaller) {
  // With 0 closed, our own descriptors would land on it; the child must
  // still get the null device and the pipe in their places.
  const int saved = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
  ASSERT_GE(saved, 0);
  ::close(0);
  // The readlink checks 0, the listing shows that nothing else leaked, and the last echo proves
  // that 2 leads to the pipe.
  const std::string text = runText("sh", {"-c", "readlink /proc/$$/fd/0; ls /proc/$$/fd; echo err >&2"});
  ::dup2(saved, 0);
  ::close(saved);
  EXPECT_EQ(text, "/dev/null\n0\n1\n2\nerr\n");
}

}  // namespace
}  // namespace morvik::runner
