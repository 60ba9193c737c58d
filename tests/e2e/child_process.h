// Runs a program as a child with a controlled argument vector, environment
// and standard descriptors, and gathers its standard output and standard
// error separately. Built on posix_spawn; every descriptor of ours is
// close-on-exec, so the child sees only its three standard descriptors.
//
// The test process ignores SIGPIPE (it writes to pipes whose readers may have
// gone); children start with the disposition the caller asks for.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

// An owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release();
  void reset();

 private:
  int fd_ = -1;
};

// How the child starts with respect to SIGPIPE.
enum class PipeSignal { byDefault, ignored, blocked };

struct RunOptions {
  std::vector<std::string> args;  // argv[1..]; argv[0] is the program path
  std::vector<std::string> env;   // the child's whole environment, NAME=VALUE
  std::optional<std::string> input;  // bytes waiting on standard input; else /dev/null
  PipeSignal pipeSignal = PipeSignal::byDefault;
  // When set, standard output is read only until the predicate holds for what
  // has arrived so far; then the reading end is closed and afterClose runs.
  std::function<bool(const std::string&)> closeOutputWhen;
  std::function<void()> afterClose;
  int hangGuardSeconds = 60;  // the child is killed after this; a test failure
};

struct RunResult {
  std::string out;
  std::string err;
  bool exited = false;  // true: status is the exit status
  int status = -1;
  bool signaled = false;  // true: signal is the signal that ended the child
  int signal = 0;
  bool hung = false;  // killed by the hang guard
  std::string unreadInput;  // what the child left unread on standard input
  std::string spawnError;  // empty when the child started
};

RunResult runProgram(const std::string& path, const RunOptions& options);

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
  Fd out_;
  std::string pending_;
};

}  // namespace e2e
