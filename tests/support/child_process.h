// Runs a program as a child with a controlled argument vector, environment
// and standard descriptors, and gathers its standard output and standard
// error separately. Built on posix_spawn; every descriptor of ours is
// close-on-exec, so the child sees only its three standard descriptors.
// Also: finding programs on PATH, and this process's environment.
// Children start with the SIGPIPE disposition the caller asks for, and with
// SIGTERM, SIGINT and SIGHUP at their default unless asked to ignore them;
// this process keeps its own.
#pragma once

#include <sys/types.h>

#include <chrono>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/unique_fd.h"

namespace morvik::test {

// How the child starts with respect to SIGPIPE.
enum class PipeSignal { byDefault, ignored, blocked };

struct RunOptions {
  std::vector<std::string> args;     // argv[1..]; argv[0] is the program path
  std::vector<std::string> env;      // the child's whole environment, NAME=VALUE
  std::optional<std::string> input;  // bytes waiting on standard input; else /dev/null
  // When set, standard output is this descriptor and nothing is gathered.
  int outputFd = -1;
  // Standard output through a packet-mode pipe: each read is one write of
  // the child, kept in RunResult::writes as well as in out.
  bool outputWrites = false;
  PipeSignal pipeSignal = PipeSignal::byDefault;
  // When set, standard output is read only until the predicate holds for what
  // has arrived so far; then the reading end is closed and afterClose runs.
  std::function<bool(const std::string&)> closeOutputWhen;
  std::function<void()> afterClose;
  // Signals the child starts with ignored (SIGTERM, SIGINT, SIGHUP, ...).
  std::vector<int> ignoredSignals;
  // The child leads a process group of its own (its ID is the child's), as
  // a shell's job does, so that a signal can reach the child and its
  // children at once.
  bool ownProcessGroup = false;
  // When set, called with the child's process ID while the child runs: once
  // at the start and then at least every tick (to send it a signal once
  // something has happened).
  std::function<void(pid_t)> whileRunning;
  std::chrono::milliseconds tick{10};
  int hangGuardSeconds = 60;  // the child is killed after this; a test failure
};

struct RunResult {
  std::string out;
  std::vector<std::string> writes;  // with outputWrites: out as the child wrote it
  std::string err;
  bool exited = false;  // true: status is the exit status
  int status = -1;
  bool signaled = false;  // true: signal is the signal that ended the child
  int signal = 0;
  bool hung = false;        // killed by the hang guard
  std::string unreadInput;  // what the child left unread on standard input
  std::string spawnError;   // empty when the child started
};

RunResult runProgram(const std::string& path, const RunOptions& options);

// The first directory of the test's own PATH that holds an executable name
// (else /usr/bin/name), and whether there is one.
std::string findOnPath(const std::string& name);
bool haveProgram(const std::string& name);

// This process's environment, NAME=VALUE, with each of overrides put in
// place of the variable of its name.
std::vector<std::string> currentEnv(const std::vector<std::string>& overrides = {});

// A child that runs beside the test (the TLS test service): started with
// standard input from /dev/null, standard error passed through, standard
// output readable line by line.
class Background {
 public:
  Background(const std::string& path, const std::vector<std::string>& args, const std::vector<std::string>& env);
  ~Background();  // SIGTERM, then wait
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  bool started() const { return pid_ > 0; }
  // The next line of standard output without its line feed, or nothing at
  // end of output or after timeoutSeconds.
  std::optional<std::string> readLine(int timeoutSeconds);

 private:
  pid_t pid_ = -1;
  common::UniqueFd out_;
  std::string pending_;
};

}  // namespace morvik::test
