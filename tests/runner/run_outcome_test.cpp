// How a command's end turns into the text: output for exit status 0 and 1,
// the error text for everything else. Each case is a small sh script, run
// both on an action task (runCmd) and on the caller's thread (runCmdHere).
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "run_text.h"
#include "support/process_state.h"

namespace morvik::runner {
namespace {

using test::noChildrenLeft;
using test::openDescriptors;
using test::runText;
using test::runTextHere;

// A row pairs a small sh script with the exact text it must yield. RunOutcome crosses the rows
// with the two ways to run a command, so a rule written once holds for both.
struct Outcome {
  const char* name;
  const char* script;
  // A std::string and not a C string, because a text may hold a NUL byte: "a\0b"s keeps all three
  // bytes, where a const char* would end after the a.
  std::string expected;
};

void PrintTo(const Outcome& c, std::ostream* os) { *os << c.script; }

struct Where {
  const char* name;
  // A function pointer carries no default arguments, so a caller through it passes the argument
  // vector explicitly.
  std::string (*run)(const std::string&, const std::vector<std::string>&);
};

void PrintTo(const Where& w, std::ostream* os) { *os << w.name; }

const Where kWheres[] = {{"OnATask", runText}, {"Here", runTextHere}};

class RunOutcome : public ::testing::TestWithParam<std::tuple<Outcome, Where>> {};

// The descriptors are listed before the run and compared after it. This is free of races on a task
// too, since runText joins its thread before it returns.
TEST_P(RunOutcome, TextIsExact) {
  const auto& [c, where] = GetParam();
  const std::vector<int> before = openDescriptors();
  EXPECT_EQ(where.run("sh", {"-c", c.script}), c.expected);
  EXPECT_EQ(openDescriptors(), before) << "a descriptor was left open";
  EXPECT_TRUE(noChildrenLeft()) << "a child was not waited for";
}

using namespace std::string_literals;

// Statuses 0 and 1 give back what was written, even if that is nothing; status 2 and up, or a
// signal, replace it. So "echo x; exit 1" gives "x\n", but "echo lost; exit 2" gives only "exit
// status 2\n".
const Outcome kOutcomes[] = {
    {"StreamsInterleaveInWriteOrder", "printf a; printf b >&2; printf c", "abc"},
    {"StandardErrorAloneIsOutput", "echo oops >&2", "oops\n"},
    {"ExitZeroWithoutOutputIsEmpty", "exit 0", ""},
    {"ExitOneKeepsOutput", "echo x; exit 1", "x\n"},
    {"ExitOneWithoutOutputIsEmpty", "exit 1", ""},
    {"ExitTwoLosesOutput", "echo lost; echo lost >&2; exit 2", "exit status 2\n"},
    {"ExitThree", "exit 3", "exit status 3\n"},
    {"ExitTwoHundredFiftyFive", "exit 255", "exit status 255\n"},
    {"StandardInputIsAtEndAtOnce", "cat; echo done", "done\n"},
    {"StandardInputIsTheNullDevice", "readlink /proc/$$/fd/0", "/dev/null\n"},
    {"OnlyStandardDescriptorsReachTheChild", "ls /proc/$$/fd", "0\n1\n2\n"},
    {"BytesThatAreNotUtf8StayUnchanged", "printf '\\377\\376\\300\\200x'", "\xff\xfe\xc0\x80x"},
    {"EscapeSequencesStayUnchanged", "printf '\\033[31mred\\033[0m\\033[K\\033[m'", "\x1b[31mred\x1b[0m\x1b[K\x1b[m"},
    {"NulBytesStay", "printf 'a\\000b'", "a\0b"s},
    {"BackgroundHolderIsAwaited", "echo early; (sleep 0.2; echo late) &", "early\nlate\n"},
    {"KilledBySignalNine", "kill -KILL $$", "signal: killed\n"},
    {"HangupSignal", "kill -HUP $$", "signal: hangup\n"},
    {"InterruptSignal", "kill -INT $$", "signal: interrupt\n"},
    {"TerminateSignal", "kill -TERM $$", "signal: terminated\n"},
    {"UserSignalTwo", "kill -USR2 $$", "signal: user defined signal 2\n"},
    {"SignalWithoutDescription", "kill -34 $$", "signal: signal 34\n"},
    {"OutputBeforeSignalIsLost", "echo lost; kill -KILL $$", "signal: killed\n"},
};

INSTANTIATE_TEST_SUITE_P(Scripts, RunOutcome,
                         ::testing::Combine(::testing::ValuesIn(kOutcomes), ::testing::ValuesIn(kWheres)),
                         [](const auto& info) {
                           // Test names must be unique, so the way of running is appended:
                           // ExitThreeOnATask and ExitThreeHere.
                           return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

// The expected text is 38,888,896 bytes, so the pipe has to be drained while seq still writes;
// waiting for its end first would block both sides.
TEST(RunOutput, MoreThanAPipeHoldsArrivesWhole) {
  // seq's lines make every offset distinct, so a lost or doubled chunk shows.
  std::string expected;
  for (int i = 1; i <= 5000000; ++i) expected += std::to_string(i) + "\n";
  const std::string text = runText("seq", {"1", "5000000"});
  // Sizes are compared first and the bytes through a bool, so a failure does not print megabytes.
  ASSERT_EQ(text.size(), expected.size());
  EXPECT_TRUE(text == expected);
}

TEST(RunOutput, ArgumentVectorStartsWithTheNameAsGiven) {
  // The length is given because the text holds NULs: "cat" and its NUL are 4 bytes, the path and
  // its NUL 19, together 23.
  EXPECT_EQ(runText("cat", {"/proc/self/cmdline"}), std::string("cat\0/proc/self/cmdline\0", 23));
}

TEST(RunOutput, ArgumentsArriveUnsplit) {
  // The second "sh" becomes $0, so "$@" starts at "a b". The empty argument must survive as [] and
  // the star must not be expanded.
  EXPECT_EQ(runText("sh", {"-c", "printf '[%s]' \"$@\"", "sh", "a b", "", "*"}), "[a b][][*]");
}

}  // namespace
}  // namespace morvik::runner
