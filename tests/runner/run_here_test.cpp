// runCmdHere called off: a run on the caller's thread returns nothing once a
// wake-up of its queue finds giveUp holding, whether the child is still
// writing or has closed its output and not yet ended; the child then runs
// on undisturbed and is still waited for. A wake-up that finds giveUp false
// changes nothing, and a run given up before it starts starts no child.
// Each child waits on a FIFO that the test opens only after the call-off, so
// that the child cannot have ended by then.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "queue/rendezvous.h"
#include "runner/run_cmd.h"
#include "support/process_state.h"
#include "support/temp_dir.h"

namespace morvik::runner {
namespace {

using namespace std::chrono_literals;
using test::noChildrenLeft;
using test::TempDir;

// Waits, bounded, until check() holds.
template <class Check>
bool eventually(Check check) {
  for (int i = 0; i < 1000; ++i) {
    if (check()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return check();
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Lets the child that waits on fifo go on: a writer opens it and closes it,
// so the child's read ends.
void release(const std::string& fifo) {
  const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
}

struct CallOff {
  const char* name;
  const char* script;  // $1: the mark the child leaves once started; $2: the FIFO it waits on
};

void PrintTo(const CallOff& c, std::ostream* os) { *os << c.name; }

const CallOff kCallOffs[] = {
    {"WhileTheChildWrites", "echo started; : > \"$1\"; read x < \"$2\"; echo late"},
    {"WhileWaitingForTheEnd", "exec >/dev/null 2>&1; : > \"$1\"; read x < \"$2\""},
};

class RunHereCalledOff : public ::testing::TestWithParam<CallOff> {};

TEST_P(RunHereCalledOff, ReturnsNothingAndTheChildIsStillWaitedFor) {
  const CallOff& c = GetParam();
  TempDir dir;
  const std::string mark = dir / "started";
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  queue::Rendezvous<std::string> queue;
  ASSERT_TRUE(canRunHere(queue));
  std::atomic<bool> stop{false};
  std::atomic<bool> returned{false};
  std::thread stopper([&] {
    if (!eventually([&] { return exists(mark); })) return;
    stop = true;
    queue.wake();
    // A run that is not called off ends only with its child: let it end, so
    // that the test fails instead of hanging.
    if (!eventually([&] { return returned.load(); })) release(fifo);
  });
  const std::optional<std::string> text =
      runCmdHere(queue, "sh", {"-c", c.script, "sh", mark, fifo}, [&] { return stop.load(); });
  returned = true;
  stopper.join();
  EXPECT_TRUE(stop.load()) << "the child never started";
  EXPECT_EQ(text, std::nullopt);
  release(fifo);
  EXPECT_TRUE(eventually(noChildrenLeft)) << "the child was not waited for";
}

INSTANTIATE_TEST_SUITE_P(Cases, RunHereCalledOff, ::testing::ValuesIn(kCallOffs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RunHere, WakeUpsThatDoNotGiveUpChangeNothing) {
  TempDir dir;
  const std::string mark = dir / "started";
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  queue::Rendezvous<std::string> queue;
  std::thread waker([&] {
    if (!eventually([&] { return exists(mark); })) return;
    for (int i = 0; i < 5; ++i) queue.wake();
    release(fifo);
  });
  const std::optional<std::string> text = runCmdHere(
      queue, "sh", {"-c", "echo a; : > \"$1\"; read x < \"$2\"; echo b", "sh", mark, fifo}, [] { return false; });
  waker.join();
  EXPECT_EQ(text, "a\nb\n");
  EXPECT_TRUE(noChildrenLeft());
}

TEST(RunHere, GivenUpBeforeTheStartStartsNoChild) {
  TempDir dir;
  const std::string mark = dir / "started";
  queue::Rendezvous<std::string> queue;
  EXPECT_EQ(runCmdHere(queue, "sh", {"-c", ": > \"$1\"", "sh", mark}, [] { return true; }), std::nullopt);
  EXPECT_TRUE(noChildrenLeft());
  EXPECT_FALSE(exists(mark));
}

}  // namespace
}  // namespace morvik::runner
