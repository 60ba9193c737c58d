// A run is a straight line: find the program (afresh each time), open the
// null device and one pipe, start the child with the pipe's write end as both
// its standard output and standard error, drop our copies of what the child
// now holds, read the pipe to end of input, wait for the child, then decide.
// The runner reads the pipe itself instead of handing it to a copier thread:
// the child cannot block on a full pipe because we read while it runs, and
// reading to end of input before waiting means we also wait for every other
// holder of the write end (a background grandchild, say). Every
// descriptor is owned by a UniqueFd and opened close-on-exec, so each path
// out closes all of them and no descriptor of ours reaches the child; once
// the child has started, no path returns before waitChild.
// The output travels by move only, from the read buffer into the queue.
// Run on the caller's thread (runCmdHere), the read and the wait also watch
// the queue's wake-up descriptor; a run called off there hands its pipe and
// its child to a detached task that reads the one to its end and waits for
// the other, so the child sees nothing of it.
#include "runner/run_cmd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "common/quote.h"
#include "common/text.h"
#include "common/unique_fd.h"
#include "console/console.h"
#include "runner/child_process.h"
#include "runner/path_search.h"
#include "runner/signal_names.h"

extern char** environ;

namespace morvik::runner {

namespace {

std::string errorText(std::string_view message) { return console::render(console::Style::error, message) + "\n"; }

std::string notFoundText(std::string_view cmds) {
  return errorText("exec: " + common::quoteText(cmds) + ": executable file not found in $PATH");
}

// What a run on the caller's thread watches besides its child.
struct Interrupt {
  int wakeFd;
  const std::function<bool()>& giveUp;
};

// The rest of a run that was called off: the pipe (when still open) read to
// its end and the child waited for, on a detached task. Without a task the
// pipe is closed here (a child still writing ends with EPIPE or SIGPIPE) and
// the child is left to the end of the process.
void finishAside(common::UniqueFd readEnd, pid_t pid) noexcept {
  try {
    std::thread([fd = std::move(readEnd), pid]() mutable {
      if (fd) drainOutput(fd.get());
      fd.reset();
      FinalState state;
      (void)waitChild(pid, state);
    }).detach();
  } catch (...) {  // NOLINT(bugprone-empty-catch): nothing is left to undo
    // std::system_error: the lambda, and with it the pipe, is gone.
  }
}

// The program that cmds names: itself when it holds a slash, else the first
// match along the environment's PATH; nothing when there is none.
std::optional<std::string> programPath(const std::string& cmds, const std::vector<std::string_view>& env) {
  if (cmds.find('\0') != std::string::npos) return std::nullopt;
  if (cmds.find('/') != std::string::npos) return cmds;
  return findProgram(cmds, lookUp(env, "PATH"));
}

// The child's standard input (/dev/null) and the pipe of its output, each
// above the standard descriptors: the failure's text, or nothing.
std::optional<std::string> openChildEnds(common::UniqueFd& devNull, common::Pipe& pipe) {
  devNull = common::UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!devNull.valid()) return errorText("open /dev/null: " + common::errnoText(errno));
  if (int err = liftAboveStandard(devNull); err != 0) {
    return errorText("open /dev/null: " + common::errnoText(err));
  }
  if (int err = common::makePipe(pipe); err != 0) return errorText("pipe2: " + common::errnoText(err));
  for (common::UniqueFd* end : {&pipe.read, &pipe.write}) {
    if (int err = liftAboveStandard(*end); err != 0) return errorText("pipe2: " + common::errnoText(err));
  }
  return std::nullopt;
}

// The argument and environment vectors of exec, pointing into the strings
// they were made from.
struct ExecVectors {
  std::vector<char*> argv;
  std::vector<char*> envp;
};

ExecVectors execVectors(const std::string& cmds, const std::vector<std::string>& args,
                        const std::vector<std::string_view>& env) {
  ExecVectors v;
  v.argv.reserve(args.size() + 2);
  v.argv.push_back(const_cast<char*>(cmds.c_str()));
  for (const std::string& arg : args) v.argv.push_back(const_cast<char*>(arg.c_str()));
  v.argv.push_back(nullptr);
  v.envp.reserve(env.size() + 1);
  // Each view is a whole entry of environ, so it ends in the entry's NUL.
  for (std::string_view entry : env) v.envp.push_back(const_cast<char*>(entry.data()));
  v.envp.push_back(nullptr);
  return v;
}

// The run's text from the way its child ended and what it wrote.
std::string endText(const FinalState& state, std::string& output) {
  if (state.signaled) {
    std::string message = "signal: " + signalDescription(state.signal);
    if (state.coreDumped) message += " (core dumped)";
    return errorText(message);
  }
  if (state.exitStatus == 1) return std::move(output);
  if (state.exitStatus != 0) return errorText("exit status " + std::to_string(state.exitStatus));
  return std::move(output);
}

// The run's text, or nothing when interrupt was given and its giveUp held.
std::optional<std::string> runToText(const std::string& cmds, const std::vector<std::string>& args,
                                     const Interrupt* interrupt) {
  const std::vector<std::string_view> env = childEnvironment(environ);
  std::optional<std::string> found = programPath(cmds, env);
  if (!found) return notFoundText(cmds);
  const std::string path = std::move(*found);

  common::UniqueFd devNull;
  common::Pipe pipe;
  if (std::optional<std::string> failure = openChildEnds(devNull, pipe)) return failure;
  common::UniqueFd& readEnd = pipe.read;
  common::UniqueFd& writeEnd = pipe.write;

  // An argument with a NUL byte cannot be passed through exec.
  for (const std::string& arg : args) {
    if (arg.find('\0') != std::string::npos) return errorText("fork/exec " + path + ": " + common::errnoText(EINVAL));
  }
  ExecVectors vectors = execVectors(cmds, args, env);

  pid_t pid = -1;
  const int startErr =
      startChild(path.c_str(), vectors.argv.data(), vectors.envp.data(), devNull.get(), writeEnd.get(), pid);
  devNull.reset();
  writeEnd.reset();
  if (startErr != 0) return errorText("fork/exec " + path + ": " + common::errnoText(startErr));

  // From here on the child is waited for on every path (after a call-off,
  // by finishAside).
  common::UniqueFd pidFd;
  if (interrupt != nullptr) pidFd = openPidFd(pid);
  std::string output;
  const int readErr = interrupt != nullptr
                          ? gatherOutputUnless(readEnd.get(), output, interrupt->wakeFd, interrupt->giveUp)
                          : gatherOutput(readEnd.get(), output);
  if (readErr == kGaveUp) {
    finishAside(std::move(readEnd), pid);
    return std::nullopt;
  }
  // After a failed read nobody drains the pipe: closing it lets a writing
  // child end (with EPIPE or SIGPIPE) instead of blocking for ever.
  readEnd.reset();
  FinalState state;
  const int waitErr = interrupt != nullptr
                          ? waitChildUnless(pid, pidFd.get(), state, interrupt->wakeFd, interrupt->giveUp)
                          : waitChild(pid, state);
  if (waitErr == kGaveUp) {
    finishAside(common::UniqueFd(), pid);
    return std::nullopt;
  }
  if (readErr != 0) {
    // Our own failure comes first: the child may have died only because we
    // stopped reading (SIGPIPE), and its output is not whole. The partial
    // output goes before the text is made, so a lack of memory can be told.
    std::string().swap(output);
    return errorText("read: " + common::errnoText(readErr));
  }
  if (waitErr != 0) return errorText("waitid: " + common::errnoText(waitErr));
  return endText(state, output);
}

// runToText, with a lack of memory turned into the runner's text for it.
// Only allocation can throw in runToText, and never between the start of a
// child and its wait, so nothing is left behind here.
std::optional<std::string> runCaught(const std::string& cmds, const std::vector<std::string>& args,
                                     const Interrupt* interrupt) {
  try {
    return runToText(cmds, args, interrupt);
  } catch (...) {
    try {
      return errorText(common::errnoText(ENOMEM));
    } catch (...) {
      return "cannot allocate memory\n";
    }
  }
}

bool haveProcessDescriptors() {
  static const bool have = openPidFd(::getpid()).valid();
  return have;
}

}  // namespace

void runCmd(queue::Rendezvous<std::string>& retChan, const std::string& cmds, const std::vector<std::string>& args) {
  std::optional<std::string> text = runCaught(cmds, args, nullptr);
  retChan.send(std::move(text).value_or(std::string()));  // never nothing without an Interrupt
}

bool canRunHere(queue::Rendezvous<std::string>& retChan) { return retChan.wakeFd() >= 0 && haveProcessDescriptors(); }

std::optional<std::string> runCmdHere(queue::Rendezvous<std::string>& retChan, const std::string& cmds,
                                      const std::vector<std::string>& args, const std::function<bool()>& giveUp) {
  const int wakeFd = retChan.wakeFd();
  // A wake-up before the descriptor was there left no mark on it.
  if (giveUp()) return std::nullopt;
  if (wakeFd < 0) return runCaught(cmds, args, nullptr);  // cannot be called off: canRunHere said so
  const Interrupt interrupt{wakeFd, giveUp};
  return runCaught(cmds, args, &interrupt);
}

}  // namespace morvik::runner
