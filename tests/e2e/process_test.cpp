// The tool as a process: what it ignores (arguments, standard input), how it
// ends when its reader goes away, the descriptors it starts with, and the
// system line with the real uname.
#include <signal.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/client_answers.h"
#include "support/service_answers.h"
#include "support/temp_dir.h"
#include "tool.h"

namespace e2e {
namespace {

using namespace answers;

const std::vector<std::string> kNoColour{"NO_COLOR=1"};

std::string fullRunOutput(const std::string& unameText = kFakeUname) {
  Expected expected = startOfRun(false, unameText);
  expected.plain(kKillSwitchOff).styled(Style::info, kBaseline);
  expected.plain(kConnectedSwiss).plain(kKillSwitchOn).plain(kStatusConnected);
  expected.styled(Style::comment, kSwissRecordLine).styledLine(Style::success, "SCHOKI");
  expected.styledLine(Style::notice, "どうぞ");
  return expected.text();
}

class ToolProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox.ok());
    sandbox.installClient();
    sandbox.installFakeUname();
    sandbox.set("killswitch", "enabled");
    service = std::make_unique<LoopbackService>(sandbox, ordinaryRoutes());
    ASSERT_EQ(service->error(), "");
  }
  Sandbox sandbox;
  std::unique_ptr<LoopbackService> service;
};

TEST_F(ToolProcess, ArgumentsChangeNothingAndInputIsNotRead) {
  RunOptions options;
  options.args = {"--help", "status", "-v", "", "connect", "Germany"};
  options.input = "yes\n";
  const RunResult run = runTool(sandbox, *service, kNoColour, options);
  EXPECT_EQ(run.out, fullRunOutput());
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.unreadInput, "yes\n");
  EXPECT_EQ(sandbox.calls(), (std::vector<std::string>{"status", "set killswitch off", "connect Switzerland",
                                                       "set killswitch on", "status"}));
}

// Like `morvik | head -c 20`: the reader leaves after 20 bytes while the
// kill switch command is held back, so the tool's next write finds no
// reader. However the tool was started with SIGPIPE, it ends by that signal.
TEST_F(ToolProcess, EndsByBrokenPipeWhenTheReaderGoes) {
  for (PipeSignal start : {PipeSignal::byDefault, PipeSignal::ignored, PipeSignal::blocked}) {
    SCOPED_TRACE(static_cast<int>(start));
    sandbox.set("calls", "");
    sandbox.set("set_killswitch_off.hold", "");
    RunOptions options;
    options.pipeSignal = start;
    options.closeOutputWhen = [](const std::string& out) { return out.size() >= 20; };
    options.afterClose = [&] { sandbox.remove("set_killswitch_off.hold"); };
    const RunResult run = runTool(sandbox, *service, kNoColour, options);
    EXPECT_FALSE(run.hung);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.signaled);
    EXPECT_EQ(run.signal, SIGPIPE);
    EXPECT_EQ(sandbox.calls(), (std::vector<std::string>{"status", "set killswitch off"}));
  }
}

// The same once the address exchange has run (the HTTPS client must leave
// SIGPIPE alone): the reader leaves as soon as the baseline address is out,
// while the connect command is held back, so the connect answer finds no
// reader.
TEST_F(ToolProcess, EndsByBrokenPipeAfterTheBaselineExchange) {
  sandbox.set("connect_Switzerland.hold", "");
  RunOptions options;
  options.closeOutputWhen = [](const std::string& out) { return out.find(kBaseline) != std::string::npos; };
  options.afterClose = [&] { sandbox.remove("connect_Switzerland.hold"); };
  const RunResult run = runTool(sandbox, *service, kNoColour, options);
  EXPECT_FALSE(run.hung);
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(run.signaled);
  EXPECT_EQ(run.signal, SIGPIPE);
  EXPECT_EQ(sandbox.calls(), (std::vector<std::string>{"status", "set killswitch off", "connect Switzerland"}));
}

// Started with its standard descriptors closed and one more inherited
// without close-on-exec: the tool holds the null device on 0, 1 and 2 before
// it opens anything of its own (so no socket or pipe takes their numbers),
// and the client gets only its own three. The client writes what it saw into
// the state directory and fails the next step.
TEST(StartingDescriptors, StandardOnesFilledAndInheritedOnesKeptFromTheClient) {
  Sandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  sandbox.installFakeUname();
  sandbox.write("bin/nordvpn",
                "#!/bin/sh\n"
                "[ \"$1\" = status ] || exit 2\n"
                "for fd in 0 1 2; do /usr/bin/readlink \"/proc/$PPID/fd/$fd\" || echo closed; done"
                " > \"$NORDVPN_SIM_DIR/tool-fds\"\n"
                "if [ -e /proc/$$/fd/7 ]; then echo open; else echo closed; fi > \"$NORDVPN_SIM_DIR/client-fd7\"\n"
                "echo 'Status: Disconnected'\n",
                0755);
  RunOptions options;
  options.args = {"-c", "exec 7</dev/null; exec \"$0\" <&- >&- 2>&-", MORVIK_TOOL};
  options.env = sandbox.env(kNoColour);
  const RunResult run = runProgram("/bin/sh", options);
  EXPECT_FALSE(run.hung);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(morvik::test::readFile(sandbox.state() + "/tool-fds"), "/dev/null\n/dev/null\n/dev/null\n");
  EXPECT_EQ(morvik::test::readFile(sandbox.state() + "/client-fd7"), "closed\n");
}

TEST(RealUname, SystemLineIsTokenBlankAndUnameOutput) {
  const std::string token = MORVIK_TOOLCHAIN_TOKEN;
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(token.find_first_of(" \t\n"), std::string::npos) << token;

  RunOptions unameOptions;
  unameOptions.args = {"-a"};
  unameOptions.env = {"PATH=/usr/bin:/bin"};
  const RunResult uname = runProgram(findOnPath("uname"), unameOptions);
  ASSERT_TRUE(uname.exited && uname.status == 0) << uname.spawnError;

  Sandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  sandbox.installClient();
  sandbox.installRealUname();
  sandbox.set("killswitch", "enabled");
  LoopbackService service(sandbox, ordinaryRoutes());
  ASSERT_EQ(service.error(), "");
  const RunResult run = runTool(sandbox, service, kNoColour);
  EXPECT_EQ(run.out, fullRunOutput(uname.out));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

}  // namespace
}  // namespace e2e
