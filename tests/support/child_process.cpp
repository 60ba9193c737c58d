#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <utility>

extern char** environ;

namespace morvik::test {
namespace {

using common::Pipe;
using common::UniqueFd;

std::optional<Pipe> makePipe(int flags = 0) {
  Pipe pipe;
  if (common::makePipe(pipe, flags) != 0) return std::nullopt;
  return pipe;
}

// The pointers borrow from texts, which must stay alive and unchanged until the spawn returns. The
// closing null marks the end of the array for posix_spawn.
std::vector<char*> cStrings(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (const std::string& t : texts) out.push_back(const_cast<char*>(t.c_str()));
  out.push_back(nullptr);
  return out;
}

bool writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads what is there (each read also kept in reads when given); false at
// end of input or on error.
bool readSome(int fd, std::string& into, std::vector<std::string>* reads = nullptr) {
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    into.append(buffer, static_cast<size_t>(n));
    if (reads != nullptr) reads->emplace_back(buffer, static_cast<size_t>(n));
    return true;
  }
}

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// While it lives, this process ignores the given signals.
class IgnoredSignals {
 public:
  explicit IgnoredSignals(std::vector<int> signals) : signals_(std::move(signals)), previous_(signals_.size()) {
    struct sigaction ignored {};
    ignored.sa_handler = SIG_IGN;
    for (std::size_t i = 0; i < signals_.size(); ++i) sigaction(signals_[i], &ignored, &previous_[i]);
  }
  ~IgnoredSignals() {
    for (std::size_t i = 0; i < signals_.size(); ++i) sigaction(signals_[i], &previous_[i], nullptr);
  }
  IgnoredSignals(const IgnoredSignals&) = delete;
  IgnoredSignals& operator=(const IgnoredSignals&) = delete;

 private:
  std::vector<int> signals_;
  std::vector<struct sigaction> previous_;
};

bool has(const std::vector<int>& signals, int sig) {
  return std::find(signals.begin(), signals.end(), sig) != signals.end();
}

void setSignals(posix_spawnattr_t& attr, PipeSignal pipeSignal, const std::vector<int>& ignored = {},
                bool ownProcessGroup = false) {
  sigset_t defaults;
  sigemptyset(&defaults);
  if (pipeSignal != PipeSignal::ignored) sigaddset(&defaults, SIGPIPE);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    if (!has(ignored, sig)) sigaddset(&defaults, sig);
  }
  sigset_t mask;
  sigemptyset(&mask);
  if (pipeSignal == PipeSignal::blocked) sigaddset(&mask, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &mask);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (ownProcessGroup) {
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);
}

}  // namespace

RunResult runProgram(const std::string& path, const RunOptions& options) {
  RunResult result;
  const bool gather = options.outputFd < 0;
  std::optional<Pipe> out = gather ? makePipe(options.outputWrites ? O_DIRECT : 0) : Pipe{};
  auto err = makePipe();
  std::optional<Pipe> in;
  if (options.input) in = makePipe();
  if (!out || !err || (options.input && !in)) {
    result.spawnError = "pipe2 failed";
    return result;
  }
  if (in && !(writeAll(in->write.get(), *options.input))) {
    result.spawnError = "writing the input failed";
    return result;
  }
  if (in) in->write.reset();

  SpawnSetup setup;
  if (in) {
    posix_spawn_file_actions_adddup2(&setup.actions_, in->read.get(), 0);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions_, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&setup.actions_, gather ? out->write.get() : options.outputFd, 1);
  posix_spawn_file_actions_adddup2(&setup.actions_, err->write.get(), 2);
  setSignals(setup.attr_, options.pipeSignal, options.ignoredSignals, options.ownProcessGroup);

  std::vector<std::string> argv{path};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  auto cArgv = cStrings(argv);
  auto cEnv = cStrings(options.env);
  pid_t pid = -1;
  int rc = 0;
  {
    // An ignored signal stays ignored across exec, and posix_spawn has no
    // other way to start a child with a signal ignored.
    std::vector<int> ignored = options.ignoredSignals;
    if (options.pipeSignal == PipeSignal::ignored) ignored.push_back(SIGPIPE);
    const IgnoredSignals ignoring(std::move(ignored));
    rc = posix_spawn(&pid, path.c_str(), &setup.actions_, &setup.attr_, cArgv.data(), cEnv.data());
  }
  out->write.reset();
  err->write.reset();
  if (rc != 0) {
    result.spawnError = std::string("posix_spawn ") + path + ": " + std::strerror(rc);
    return result;
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.hangGuardSeconds);
  UniqueFd outFd = std::move(out->read);
  UniqueFd errFd = std::move(err->read);
  std::vector<std::string>* writes = options.outputWrites ? &result.writes : nullptr;
  auto closeOutputIfDone = [&] {
    if (outFd && options.closeOutputWhen && options.closeOutputWhen(result.out)) {
      outFd.reset();
      if (options.afterClose) options.afterClose();
    }
  };
  closeOutputIfDone();
  while (outFd || errFd) {
    if (options.whileRunning) options.whileRunning(pid);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      result.hung = true;
      break;
    }
    if (options.whileRunning && left > options.tick) left = options.tick;
    pollfd fds[2] = {{outFd.get(), POLLIN, 0}, {errFd.get(), POLLIN, 0}};
    int ready = poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (outFd && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      if (!readSome(outFd.get(), result.out, writes)) {
        outFd.reset();
      } else {
        closeOutputIfDone();
      }
    }
    if (errFd && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      if (!readSome(errFd.get(), result.err)) errFd.reset();
    }
  }

  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus)) {
    result.exited = true;
    result.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    result.signaled = true;
    result.signal = WTERMSIG(wstatus);
  }
  if (in) {
    fcntl(in->read.get(), F_SETFL, O_NONBLOCK);
    while (readSome(in->read.get(), result.unreadInput)) {
    }
  }
  return result;
}

Background::Background(const std::string& path, const std::vector<std::string>& args,
                       const std::vector<std::string>& env) {
  auto out = makePipe();
  if (!out) return;
  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions_, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions_, out->write.get(), 1);
  setSignals(setup.attr_, PipeSignal::byDefault);
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());
  auto cArgv = cStrings(argv);
  auto cEnv = cStrings(env);
  pid_t pid = -1;
  // If the spawn fails, pid_ stays -1 and started() is false. The local writing end closes on
  // return, so readLine can see the end of output.
  if (posix_spawn(&pid, path.c_str(), &setup.actions_, &setup.attr_, cArgv.data(), cEnv.data()) == 0) pid_ = pid;
  out_ = std::move(out->read);
}

Background::~Background() {
  // A pid of -1 would make kill signal every process we are permitted to signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int wstatus = 0;
  while (waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
  }
}

// Buffered lines come first, before the clock is looked at: a read of "a\nb\nc" gives "a", then
// "b" without another poll, and "c" waits in pending_ for its line feed. A tail without one is not
// returned at end of output.
std::optional<std::string> Background::readLine(int timeoutSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  for (;;) {
    if (auto end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    if (!out_) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd fd{out_.get(), POLLIN, 0};
    int ready = poll(&fd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    if (!readSome(out_.get(), pending_)) out_.reset();
  }
}

std::string findOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "/usr/bin/" + name;
}

// findOnPath returns its /usr/bin fallback unchecked, so the result needs a test of its own.
bool haveProgram(const std::string& name) { return access(findOnPath(name).c_str(), X_OK) == 0; }

std::vector<std::string> currentEnv(const std::vector<std::string>& overrides) {
  std::vector<std::string> env;
  auto overridden = [&](const std::string& entry) {
    // The equals sign stays in the name, so an override of "PATH=" does not also remove
    // "PATHEXT=".
    const std::string name = entry.substr(0, entry.find('=') + 1);
    for (const std::string& o : overrides) {
      if (o.compare(0, name.size(), name) == 0) return true;
    }
    return false;
  };
  for (char** e = environ; *e != nullptr; ++e) {
    if (!overridden(*e)) env.emplace_back(*e);
  }
  env.insert(env.end(), overrides.begin(), overrides.end());
  return env;
}

}  // namespace morvik::test
