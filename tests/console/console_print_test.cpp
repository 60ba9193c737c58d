// The real console end to end: a small program settles from the
// environment given here and prints; its standard output is a packet-mode
// pipe, so each read returns exactly one write request and the tests see
// both the bytes and how they were split into writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace morvik::console {
namespace {

using test::RunOptions;
using test::runProgram;
using test::RunResult;
using test::TempDir;
using Writes = std::vector<std::string>;

// Runs the probe with exactly env as its environment; SIGPIPE has its
// default action in the child. Its standard output is the packet-mode pipe
// read into writes, or outputFd when that is set.
RunResult runProbe(const std::vector<std::string>& env, const std::vector<std::string>& ops, int outputFd = -1) {
  // The operations become the probe's arguments and run in the order given, so a case can check
  // what happens when printing comes before settling.
  RunOptions options;
  options.args = ops;
  options.env = env;
  options.outputFd = outputFd;
  options.outputWrites = true;
  // A new process runs for each call. The probe settles once per process, so two environments
  // could not be tested in one run.
  return runProgram(CONSOLE_PROBE, options);
}

// gtest builds a new fixture object for each test, so each one works with its own scratch
// directory and database.
class ConsolePrint : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no probe starts without a
    // scratch directory to hold its database.
    ASSERT_FALSE(scratch_.path().empty());
    db_ = scratch_ / "db";
    // The length is passed explicitly because the entry is full of zero bytes; built from the
    // pointer alone, the string would end after three bytes. The parts add up to 56: 12 of header,
    // 16 of names (14 letters, the bar and the closing zero) and 28 for 14 two-byte numbers. The
    // first 13 numbers are ff ff, meaning absent, and the last, 00 01, is 256 with the low byte
    // first.
    const std::string entry(
        "\x1a\x01\x10\x00\x00\x00\x0e\x00\x00\x00\x00\x00"  // header: 16 name bytes, 14 numbers
        "xterm-256color|\0"                                 // names
        "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"
        "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x00\x01",  // max_colors 256
        12 + 16 + 28);
    // A look-up by name searches the subdirectory named after the first character, hence the x;
    // the trace expected below spells out this same path.
    test::writeFile(db_ + "/x/xterm-256color", entry);
  }

  // A clean environment: the database here first, nothing else set.
  std::vector<std::string> env(std::vector<std::string> vars) const {
    // vars is taken by value, so the addition stays out of the case table. Even a case that lists
    // no variables therefore runs with TERMINFO set.
    vars.push_back("TERMINFO=" + db_);
    return vars;
  }

  TempDir scratch_;
  std::string db_;
};

// The tail of the trace line that names TERM; the cases put the terminal's name in front of it.
const std::string kCheck = " - check color level by load terminfo file\n";

// writes holds one element per write request, so "ab\n" followed by "c" is a different result from
// a single "ab\nc".
struct PrintCase {
  const char* name;
  std::vector<std::string> env;
  std::vector<std::string> ops;
  Writes writes;
};

TEST_F(ConsolePrint, WritesExactBytesInOneRequestEach) {
  // The traced path contains the scratch directory, which differs from run to run, so the expected
  // line is built here and the table is local to the test.
  const std::string loaded = "COLOR_DEBUG: the loaded term info file is: " + db_ + "/x/xterm-256color\n";
  // Trace lines come first because settling emits them, one write each, before the first text. An
  // operation whose text is empty makes no write at all unless it ends the line: in "empty texts",
  // print, line and format give just one write, "\n". Render differs, as the probe puts its result
  // between brackets, which shows the frame even around nothing.
  const PrintCase cases[] = {
      {"trace of a database look-up, then a coloured line",
       {"COLOR_DEBUG_MODE=on", "TERM=xterm-256color"},
       {"settle", "line", "success", "SCHOKI"},
       {"COLOR_DEBUG: TERM=xterm-256color" + kCheck, loaded, "COLOR_DEBUG: color level: hundreds\n",
        "\x1b[1;32mSCHOKI\x1b[0m\n"}},
      {"settling twice traces once",
       {"COLOR_DEBUG_MODE=on", "FORCE_COLOR=1"},
       {"settle", "settle", "print", "info", "x"},
       {"COLOR_DEBUG: color level: basic\n", "\x1b[0;32mx\x1b[0m"}},
      {"NO_COLOR strips colour sequences",
       {"NO_COLOR=1", "TERM=xterm-256color"},
       {"settle", "line", "error", "a\x1b[31mb", "print", "notice", "\x1b[1mc"},
       {"ab\n", "c"}},
      {"empty NO_COLOR keeps colour",
       {"NO_COLOR=", "TERM=xterm-256color"},
       {"settle", "line", "comment", "c"},
       {"\x1b[0;33mc\x1b[0m\n"}},
      {"empty TERM: nothing coloured, sequences removed",
       {},
       {"settle", "line", "info", "\x1b[1mx\x1b[0m", "print", "info", "", "line", "info", ""},
       {"x\n", "\n"}},
      {"FORCE_COLOR=0 with empty TERM colours",
       {"FORCE_COLOR=0", "TERM="},
       {"settle", "line", "notice", "abc"},
       {"\x1b[1;36mabc\x1b[0m\n"}},
      {"dumb colours", {"TERM=dumb"}, {"settle", "line", "danger", "x"}, {"\x1b[1;31mx\x1b[0m\n"}},
      {"unknown name colours, and ON in capitals gives no trace",
       {"TERM=no-such-terminal", "COLOR_DEBUG_MODE=ON"},
       {"settle", "line", "danger", "x"},
       {"\x1b[1;31mx\x1b[0m\n"}},
      {"trace of an unknown name",
       {"TERM=no-such-terminal", "COLOR_DEBUG_MODE=on"},
       {"settle"},
       {"COLOR_DEBUG: TERM=no-such-terminal" + kCheck, "COLOR_DEBUG: inner error: database directory not found\n",
        "COLOR_DEBUG: color level: none\n", "COLOR_DEBUG: level none - fallback check special term color support\n",
        "COLOR_DEBUG: terminfo check fail - fallback detect color by check TERM value\n"}},
      {"empty texts",
       {"TERM=xterm-256color"},
       {"settle", "print", "success", "", "line", "success", "", "format", "success", "%v", ""},
       {"\n"}},
      {"formatted print keeps its line feed inside",
       {"TERM=xterm-256color"},
       {"settle", "format", "notice", "%v\n", "rec"},
       {"\x1b[1;36mrec\n\x1b[0m"}},
      {"render of an empty error text frames it",
       {"TERM=xterm-256color"},
       {"settle", "render", "error", ""},
       {"[\x1b[97;41m\x1b[0m]\n"}},
      {"render of an empty text without colour",
       {"NO_COLOR=x", "TERM=xterm-256color"},
       {"settle", "render", "error", ""},
       {"[]\n"}},
      {"pre-styled error text keeps its sequences inside the frame",
       {"TERM=xterm-256color"},
       {"settle", "line", "error", "\x1b[97;41mcommand failed\x1b[0m\n"},
       {"\x1b[97;41m\x1b[97;41mcommand failed\x1b[0m\n\x1b[0m\n"}},
      {"plain prints leave the text alone",
       {"NO_COLOR=1", "TERM=xterm-256color"},
       {"settle", "plain", "\x1b[31mraw\n", "plainline", "a\x1b[1mb", "plainline", "", "plain", ""},
       {"\x1b[31mraw\n", "a\x1b[1mb\n", "\n"}},
      {"render before settle settles first",
       {"COLOR_DEBUG_MODE=on", "FORCE_COLOR=1"},
       {"render", "info", "x", "settle"},
       {"COLOR_DEBUG: color level: basic\n", "[\x1b[0;32mx\x1b[0m]\n"}},
  };
  for (const PrintCase& c : cases) {
    const RunResult run = runProbe(env(c.env), c.ops);
    // The probe returns 2 for an operation it does not know or one short of arguments, so a
    // mistyped case fails here and not just as a puzzling difference in the writes.
    EXPECT_TRUE(run.exited && run.status == 0) << c.name << run.spawnError;
    EXPECT_EQ(run.writes, c.writes) << c.name;
  }
}

// There is no settle operation here, so the print itself has to settle first. The colours must
// appear although the output is a regular file and not a terminal.
TEST_F(ConsolePrint, FileReceivesTheSameSequences) {
  const std::string path = scratch_ / "out";
  common::UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  ASSERT_GE(out.get(), 0);
  const RunResult run = runProbe(env({"TERM=xterm-256color"}), {"line", "success", "SCHOKI"}, out.get());
  // Checked first and fatally, since the exit status and the file mean nothing if the probe never
  // started.
  ASSERT_EQ(run.spawnError, "");
  EXPECT_TRUE(run.exited && run.status == 0);
  EXPECT_EQ(test::readFile(path), "\x1b[1;32mSCHOKI\x1b[0m\n");
}

TEST_F(ConsolePrint, ReaderGoneEndsTheProcessWithSigpipe) {
  common::Pipe pipe;
  ASSERT_EQ(common::makePipe(pipe), 0);
  // The read end has to be closed before the probe starts. With a reader still open, the short
  // line would fit into the pipe's buffer and the probe would exit normally.
  pipe.read.reset();
  const RunResult run = runProbe(env({"TERM=xterm-256color"}), {"settle", "line", "info", "x"}, pipe.write.get());
  ASSERT_EQ(run.spawnError, "");
  // Fatal because the signal number below has a meaning only when a signal ended the process.
  ASSERT_TRUE(run.signaled) << "status " << run.status;
  EXPECT_EQ(run.signal, SIGPIPE);
}

TEST_F(ConsolePrint, FailedWriteDoesNotStopTheRun) {
  // Writing to a descriptor opened for reading fails with EBADF, which raises no signal, unlike
  // the closed pipe above. Every write of the run fails this way, the trace lines included, and
  // the probe must still reach its end and return 0.
  common::UniqueFd readOnly(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_GE(readOnly.get(), 0);
  const RunResult run = runProbe(env({"TERM=xterm-256color", "COLOR_DEBUG_MODE=on"}),
                                 {"settle", "line", "info", "x", "plainline", "y"}, readOnly.get());
  ASSERT_EQ(run.spawnError, "");
  EXPECT_TRUE(run.exited && run.status == 0) << "status " << run.status;
}

}  // namespace
}  // namespace morvik::console
