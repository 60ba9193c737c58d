// The runner's pure pieces: the cleaned path join, the PATH search over a
// fixture tree, signal descriptions, the child's environment, and the
// closing of inherited descriptors in the child, both ways.
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "runner/child_process.h"
#include "runner/path_search.h"
#include "runner/signal_names.h"
#include "support/temp_dir.h"

namespace morvik::runner {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

struct CleanCase {
  const char* in;
  const char* out;
};

// GoogleTest finds this by argument-dependent lookup and names a failing case by its input;
// without it the two pointers would print as raw bytes.
void PrintTo(const CleanCase& c, std::ostream* os) { *os << c.in; }

class Clean : public ::testing::TestWithParam<CleanCase> {};

TEST_P(Clean, Exact) { EXPECT_EQ(cleanPath(GetParam().in), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(Cases, Clean,
                         ::testing::Values(CleanCase{"", "."}, CleanCase{"./nordvpn", "nordvpn"},
                                           CleanCase{"/usr//bin/", "/usr/bin"},
                                           CleanCase{"/usr/./bin/./x", "/usr/bin/x"},
                                           CleanCase{"/usr/lib/../bin/x", "/usr/bin/x"}, CleanCase{"/../x", "/x"},
                                           CleanCase{"../a/../../b", "../../b"}, CleanCase{"a/..", "."},
                                           CleanCase{"/", "/"}, CleanCase{"//", "/"}, CleanCase{"a/b/../../..", ".."}));

class Search : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir((tmp / "dir").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((tmp / "dir/sub").c_str(), 0755), 0);
    test::writeFile(tmp / "dir/tool", "", 0755);
    test::writeFile(tmp / "dir/plain", "", 0644);
    // Mode 0601 lets others execute but not the owner, so a check of an ordinary owner's own right
    // would refuse this file. The search must accept it.
    test::writeFile(tmp / "dir/othersonly", "", 0601);
  }
  std::optional<std::string> find(std::string_view name, const std::string& path) {
    return findProgram(name, path.c_str());
  }
  test::TempDir tmp;
};

TEST_F(Search, FindsOnlyExecutableFiles) {
  const std::string dir = tmp / "dir";
  EXPECT_EQ(find("tool", dir), dir + "/tool");
  EXPECT_EQ(find("othersonly", dir), dir + "/othersonly");
  EXPECT_EQ(find("plain", dir), std::nullopt);
  // A directory with mode 0755 has execute bits too, so the mode alone cannot decide.
  EXPECT_EQ(find("sub", dir), std::nullopt);
  EXPECT_EQ(find("absent", dir), std::nullopt);
}

TEST_F(Search, NamesThatNameNoFileInADirectory) {
  // With a file as a PATH element, "", "." and ".." would otherwise clean to
  // the file itself.
  const std::string file = tmp / "dir/tool";
  for (std::string_view name : {""sv, "."sv, ".."sv}) EXPECT_EQ(find(name, file), std::nullopt) << name;
  // The sv literal keeps the zero byte and what follows it. A search that cut the name there would
  // wrongly find tool, which exists in this directory.
  EXPECT_EQ(find("tool\0x"sv, tmp / "dir"), std::nullopt);
}

TEST_F(Search, PathValueWithNothingToSearch) {
  EXPECT_EQ(findProgram("tool", nullptr), std::nullopt);
  EXPECT_EQ(findProgram("tool", ""), std::nullopt);
}

// Names cover 1 to 31; 0 and the numbers from 32 up fall back to "signal N", so both edges are
// checked from each side.
TEST(SignalDescription, TableEndsAndNumbersBeyond) {
  EXPECT_EQ(signalDescription(1), "hangup");
  EXPECT_EQ(signalDescription(11), "segmentation fault");
  EXPECT_EQ(signalDescription(16), "stack fault");
  EXPECT_EQ(signalDescription(23), "urgent I/O condition");
  EXPECT_EQ(signalDescription(31), "bad system call");
  EXPECT_EQ(signalDescription(32), "signal 32");
  EXPECT_EQ(signalDescription(64), "signal 64");
  EXPECT_EQ(signalDescription(0), "signal 0");
}

// A=1 and B=2 give way to later entries, and the first C to the second, so the order follows
// positions 2, 4 and 5 of e. An empty value is found as "", while C, having no equals sign, is
// kept but looks up as null, like the absent D.
TEST(ChildEnvironment, LastValueWinsInOrderOfLastOccurrence) {
  std::string e[] = {"A=1", "B=2", "A=3", "C", "B=", "C"};
  std::vector<char*> env;
  for (std::string& s : e) env.push_back(s.data());
  env.push_back(nullptr);
  const std::vector<std::string_view> kept = childEnvironment(env.data());
  EXPECT_EQ(kept, (std::vector<std::string_view>{"A=3", "B=", "C"}));
  EXPECT_STREQ(lookUp(kept, "A"), "3");
  EXPECT_STREQ(lookUp(kept, "B"), "");
  EXPECT_EQ(lookUp(kept, "C"), nullptr);
  EXPECT_EQ(lookUp(kept, "D"), nullptr);
  EXPECT_TRUE(childEnvironment(nullptr).empty());
}

// A descriptor without close-on-exec (as one inherited from the tool's
// parent) is closed in the child, with the C library's range close and with
// the one-by-one close actions of older C libraries.
TEST(CloseFrom, InheritedDescriptorsAreClosedInTheChild) {
  int pair[2];
  ASSERT_EQ(::pipe(pair), 0);
  // F_DUPFD takes the lowest free number from 10 up and leaves close-on-exec off, so the copy
  // survives exec unless the spawn actions close it.
  const int inherited = ::fcntl(pair[0], F_DUPFD, 10);
  ASSERT_GE(inherited, 10);
  const std::string probe = "test -e /proc/self/fd/" + std::to_string(inherited) + " && exit 1; exit 0";
  // The actions take effect in the child alone, so inherited stays open here and the second pass
  // tests the same number again.
  for (const bool useCloseFrom : {true, false}) {
    SCOPED_TRACE(useCloseFrom ? "range close" : "close actions");
    posix_spawn_file_actions_t actions;
    ASSERT_EQ(::posix_spawn_file_actions_init(&actions), 0);
    EXPECT_EQ(addCloseFrom(&actions, 3, useCloseFrom), 0);
    const char* argv[] = {"sh", "-c", probe.c_str(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char* const*>(argv), environ), 0);
    ::posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child still had descriptor " << inherited;
  }
  ::close(inherited);
  ::close(pair[0]);
  ::close(pair[1]);
}

}  // namespace
}  // namespace morvik::runner
