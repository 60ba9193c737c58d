// Every outside action (a command or one of the two probes) runs on a fresh detached
// thread and hands back exactly one text through the result queue; the
// driver starts one action, takes its text, tests it, and only then starts
// the next, so nothing here needs a lock. A command runs on the driver's own
// thread instead where that changes nothing but the hand-overs (command). All tests are case-sensitive
// substring searches on those texts.
//
// The process always ends by _exit, from inside the sequence: an action task
// may still be running (it is abandoned), and no static destructor or atexit
// handler may run under it. The queues are therefore allocated once and
// never freed. Every print goes straight to standard output in one write, so
// all messages are out before the exit.
//
// A stop from outside (SIGTERM, SIGINT, SIGHUP; see stop_signals.h) makes
// the step in progress fail: the wait for its text ends, and the step's own
// failure path runs without an answer to echo, fall-back action included,
// so a stopped connect still turns the kill switch back on. A fall-back
// after a stop is awaited for at most kFallBackBound, on a queue of its own
// (the stopped action may still hand its text over late), and not at all
// past a second stop (signals close together are one, see stop_signals.h); a stop during a fall-back that a failed test
// started gives it the same bound from then on. A signal that comes between
// two actions is taken up before the next one or before the closing line.
// A run that a signal has reached ends with "stopped by SIGNAME" and status
// 255.
#include "morvik/driver.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/text.h"
#include "console/console.h"
#include "https/https_client.h"
#include "morvik/stop_signals.h"
#include "probes/ip_data.h"
#include "queue/rendezvous.h"
#include "runner/run_cmd.h"

#ifndef MORVIK_TOOLCHAIN_TOKEN
#error "MORVIK_TOOLCHAIN_TOKEN must name the toolchain that builds the tool"
#endif

namespace morvik {
namespace {

using common::contains;
using console::Style;
using probes::IPData;

constexpr int kFailed = 255;

// How long a fall-back action after a stop may take before the run ends
// without its answer.
constexpr std::chrono::milliseconds kFallBackBound = std::chrono::seconds(10);

// How long a fall-back after a stop waits before it starts. systemd stops a
// unit by signalling every process of its control group, in passes repeated
// until a pass finds no new process: a client started at once can be caught
// by a later pass and die before it runs. A second stop ends the wait.
constexpr std::chrono::milliseconds kStopGrace = std::chrono::milliseconds(200);

// The loopback build for the tests may be given a shorter or longer bound in
// milliseconds through the variable that it names; the installed tool reads
// no such variable.
std::chrono::milliseconds fallBackBound() {
#ifdef MORVIK_FALLBACK_BOUND_VARIABLE
  if (const char* value = std::getenv(MORVIK_FALLBACK_BOUND_VARIABLE); value != nullptr && *value != '\0') {
    char* end = nullptr;
    const long long ms = std::strtoll(value, &end, 10);
    if (*end == '\0' && ms >= 0) return std::chrono::milliseconds(ms);
  }
#endif
  return kFallBackBound;
}

class Sequence {
 public:
  Sequence()
      : results_(*new queue::Rendezvous<std::string>()),
        fallBackResults_(*new queue::Rendezvous<std::string>()),
        fallBackBound_(fallBackBound()) {}

  [[noreturn]] void run() {
    // First, while this is the only thread.
    stops_.start([this] {
      results_.wake();
      fallBackResults_.wake();
    });
    // OpenSSL, the configuration, the trust store and the TLS context, while
    // the first commands run; the baseline fetch takes them, or the text of
    // their failure, and reports it as before.
    prepareFetches();
    try {
      console::settle();
      console::printLine(Style::notice, "morvik 1.0");
      systemLine();
      dropConnection();
      killSwitchOff();
      failMessage_ = "Zarn plz";
      baselineAddress();
      failMessage_ = "nordvpn plz";
      connect();
      killSwitchOn();
      finalStatus();
      failMessage_ = "IPLeak plz";
      locationVerdicts();
      if (stopped()) endStopped();
      console::printLine(Style::notice, "どうぞ");
    } catch (...) {
      // Only allocation throws here (a styled print of a huge answer, say):
      // the step cannot be judged, so it fails with its own message.
      outOfMemory();
    }
    _exit(0);
  }

 private:
  bool stopped() const { return stops_.signal() != 0; }

  // Starts the action on its own detached thread and takes its one text;
  // nothing when the run is stopped before the start or during the wait.
  // A text taken once the stop has come is dropped: a child that the same
  // signal ended (Ctrl-C reaches the whole process group) answers with the
  // runner's text for that signal, and the step counts as stopped all the
  // same. When no thread can be started, failureText stands in for the
  // answer and is tested like any other.
  template <class Action>
  std::optional<std::string> runAction(Action action, std::string failureText) {
    if (stopped()) return std::nullopt;
    try {
      std::thread(std::move(action)).detach();
    } catch (const std::system_error&) {
      return failureText;
    }
    std::optional<std::string> text = results_.receiveUnless([this] { return stopped(); }, std::nullopt);
    if (stopped()) return std::nullopt;
    return text;
  }

  // Shaped like the runner's own error text, so the tests see a failure.
  static std::string threadFailureText(const std::string& cmds) {
    return console::render(Style::error, "cannot start a thread for " + cmds) + "\n";
  }

  // Where the runner can be called off from here (runner::canRunHere), the
  // command runs on this thread, which would only wait for it otherwise: a
  // hand-over between threads is a wait for a CPU on a busy machine. A stop
  // ends the wait as on the result queue, and a text that comes once the stop
  // has come is dropped in the same way.
  std::optional<std::string> command(std::string cmds, std::vector<std::string> args) {
    if (runner::canRunHere(results_)) {
      if (stopped()) return std::nullopt;
      std::optional<std::string> text = runner::runCmdHere(results_, cmds, args, [this] { return stopped(); });
      if (stopped()) return std::nullopt;
      return text;
    }
    std::string failureText = threadFailureText(cmds);
    return runAction([this, cmds = std::move(cmds), args = std::move(args)]() { runner::runCmd(results_, cmds, args); },
                     std::move(failureText));
  }

  std::optional<std::string> status() { return command("nordvpn", {"status"}); }
  std::optional<std::string> disconnect() { return command("nordvpn", {"disconnect"}); }
  std::optional<std::string> setKillSwitch(const char* value) {
    return command("nordvpn", {"set", "killswitch", value});
  }

  // A fall-back action of a failed step, run also after a stop (then
  // kStopGrace after it). Its text, or nothing when it has not answered
  // within the bound after the stop (counted from the start of the
  // fall-back, or from a stop that comes while it runs), or when a second
  // signal comes.
  std::optional<std::string> fallBack(std::vector<std::string> args) {
    auto& queue = stopped() ? fallBackResults_ : results_;
    if (stopped()) {
      // Nothing is handed to this queue before the fall-back starts.
      const auto graceEnd = std::chrono::steady_clock::now() + kStopGrace;
      while (std::chrono::steady_clock::now() < graceEnd) {
        if (stops_.count() > 1) return std::nullopt;
        (void)queue.receiveUnless([&] { return stops_.count() > 1; }, graceEnd);
      }
      if (stops_.count() > 1) return std::nullopt;
    }
    try {
      std::thread([&queue, args = std::move(args)] { runner::runCmd(queue, "nordvpn", args); }).detach();
    } catch (const std::system_error&) {
      return threadFailureText("nordvpn");
    }
    std::optional<std::chrono::steady_clock::time_point> deadline;
    for (;;) {
      if (!deadline && stopped()) deadline = std::chrono::steady_clock::now() + fallBackBound_;
      const bool bounded = deadline.has_value();
      std::optional<std::string> answer =
          queue.receiveUnless([&] { return stops_.count() > 1 || (!bounded && stopped()); }, deadline);
      if (answer || bounded) return answer;
    }
  }

  // The line that names the signal which stopped the run, and the exit.
  [[noreturn]] void endStopped() {
    console::printLine(Style::error, "stopped by " + stopSignalName(stops_.signal()));
    _exit(kFailed);
  }

  // The exit of a failed step, after its messages.
  [[noreturn]] void endFailed() {
    if (stopped()) endStopped();
    _exit(kFailed);
  }

  [[noreturn]] void fail() {
    console::printLine(Style::error, "nordvpn plz");
    endFailed();
  }

  // The toolchain token, a blank and the uname text in one notice print; the
  // uname text's own line feed falls inside the coloured span. Not tested,
  // so a stop here has no failure message to add.
  void systemLine() {
    const std::optional<std::string> u = command("uname", {"-a"});
    if (!u) endStopped();
    std::string line = MORVIK_TOOLCHAIN_TOKEN;
    line += ' ';
    line += *u;
    console::print(Style::notice, line);
  }

  // A connected client is disconnected first; a state that is neither
  // connected nor disconnected (connecting, paused, an error) stops the run.
  void dropConnection() {
    const std::optional<std::string> s = status();
    if (!s) fail();
    if (contains(*s, "Connected")) {
      console::plainPrint(*s);
      const std::optional<std::string> d = disconnect();
      if (!d) fail();
      console::plainPrintLine(*d);
      if (!contains(*d, "disconnected")) fail();
    } else if (!contains(*s, "Disconnected")) {
      console::printLine(Style::error, *s);
      fail();
    }
  }

  void killSwitchOff() {
    const std::optional<std::string> k = setKillSwitch("off");
    if (!k) fail();
    console::plainPrint(*k);
    if (!(contains(*k, "Kill") && contains(*k, "disabled") && (contains(*k, "success") || contains(*k, "already")))) {
      fail();
    }
  }

  // The failure path of a step with a fall-back: "nordvpn plz", the
  // fall-back's answer echoed (not tested) when there is one, the exit.
  [[noreturn]] void failWithFallBack(std::vector<std::string> args) {
    console::printLine(Style::error, "nordvpn plz");
    const std::optional<std::string> answer = fallBack(std::move(args));
    if (answer) console::plainPrintLine(*answer);
    endFailed();
  }

  // On failure the kill switch goes back on before the exit.
  void connect() {
    const std::optional<std::string> c = command("nordvpn", {"connect", "Switzerland"});
    if (c) {
      console::plainPrint(*c);
      if (contains(*c, "connected") && contains(*c, "Switzerland")) return;
    }
    failWithFallBack({"set", "killswitch", "on"});
  }

  // On failure the connection is dropped before the exit. An answer that
  // the switch is already enabled does not pass: only "success" does.
  void killSwitchOn() {
    const std::optional<std::string> e = setKillSwitch("on");
    if (e) {
      console::plainPrint(*e);
      if (contains(*e, "Kill") && contains(*e, "enabled") && contains(*e, "success")) return;
    }
    failWithFallBack({"disconnect"});
  }

  // Not tested, so a stop here has no failure message to add.
  void finalStatus() {
    const std::optional<std::string> f = status();
    if (!f) endStopped();
    console::plainPrint(*f);
  }

  // A probe's failure texts begin "ERR: "; any text holding "ERR" counts as
  // one. The probes turn every failure into their one text, so failureText is
  // only for a thread that could not start.
  static std::string probeFailureText() { return "ERR: cannot start a thread for the probe\n"; }

  // The public address before connecting, kept whole (line feed and all) to
  // compare with the address after connecting.
  void baselineAddress() {
    std::optional<std::string> b = runAction([this] { getIP(results_); }, probeFailureText());
    if (!b || contains(*b, "ERR")) {
      if (b) console::printLine(Style::error, *b);
      console::printLine(Style::error, "Zarn plz");
      endFailed();
    }
    console::print(Style::info, *b);
    baseline_ = std::move(*b);
  }

  // The address and location after connecting, judged against the baseline
  // and two countries. The record queue, like the result queue, is never
  // freed: after a success text that holds "ERR" the probe is still waiting
  // on it when the process ends.
  void locationVerdicts() {
    auto& records = *new queue::Rendezvous<IPData>();
    std::optional<std::string> l = runAction([this, &records] { getIPData(results_, records); }, probeFailureText());
    if (!l) ipLeakFailed(std::nullopt);
    if (contains(*l, "ERR")) ipLeakFailed(*l);
    // The body can be as large as the body limit and is not needed again.
    l.reset();
    const std::optional<IPData> record = records.receive();
    if (!record) ipLeakFailed("ERR: no location record\n");
    const IPData& r = *record;
    console::printFormatted(Style::comment, "%v\n", toText(r));
    if (contains(baseline_, r.IP)) {
      console::printLine(Style::danger, "IP unchanged");
      endFailed();
    }
    if (contains(r.CountryC, "DE") || contains(r.Country, "Ger")) {
      console::printLine(Style::danger, "BRATWURST");
      endFailed();
    }
    if (contains(r.CountryC, "CH") || contains(r.Country, "Switz")) {
      console::printLine(Style::success, "SCHOKI");
    }
  }

  [[noreturn]] void outOfMemory() noexcept {
    try {
      console::printLine(Style::error, failMessage_);
    } catch (...) {  // NOLINT(bugprone-empty-catch): nothing is left to do but exit
      // Not even the message could be made; the status still says it.
    }
    _exit(kFailed);
  }

  // The probe's text, when there is one, and the message.
  [[noreturn]] void ipLeakFailed(std::optional<std::string_view> text) {
    if (text) console::printLine(Style::error, *text);
    console::printLine(Style::error, "IPLeak plz");
    endFailed();
  }

  queue::Rendezvous<std::string>& results_;
  // Where a fall-back after a stop answers.
  queue::Rendezvous<std::string>& fallBackResults_;
  const std::chrono::milliseconds fallBackBound_;
  StopSignals stops_;
  std::string baseline_;
  // What a step that runs out of memory prints before the exit.
  std::string_view failMessage_ = "nordvpn plz";
};

// A standard descriptor that the tool was started without is opened on the
// null device, before anything else opens a descriptor: otherwise a socket or
// a pipe of ours could take number 1 and receive the tool's output.
void fillStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", O_RDWR | O_CLOEXEC);  // the lowest free number: fd
    if (opened != fd && opened >= 0) ::close(opened);
  }
}

// A reader of standard output that has gone ends the tool through SIGPIPE.
// The default action is restored (and the signal unblocked) in case the
// tool was started with it ignored or blocked, which exec passes on; this
// runs before any thread exists, so every thread inherits it.
void restoreBrokenPipeSignal() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
  sigset_t pipeOnly;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  pthread_sigmask(SIG_UNBLOCK, &pipeOnly, nullptr);
}

}  // namespace

void runSequence() {
  fillStandardDescriptors();
  restoreBrokenPipeSignal();
  Sequence* sequence = nullptr;
  try {
    // Never destroyed: the process ends by _exit from inside run().
    sequence = new Sequence();
  } catch (...) {
    _exit(kFailed);  // no memory for even the queue: nothing can run
  }
  sequence->run();
}

}  // namespace morvik
