// Every outside action (a command or one of the two probes) runs on a fresh detached
// thread and hands back exactly one text through the result queue; the
// driver starts one action, takes its text, tests it, and only then starts
// the next, so nothing here needs a lock. All tests are case-sensitive
// substring searches on those texts.
//
// The process always ends by _exit, from inside the sequence: an action task
// may still be running (it is abandoned), and no static destructor or atexit
// handler may run under it. The queue is therefore allocated once and never
// freed. Every print goes straight to standard output in one write, so all
// messages are out before the exit.
#include "morvik/driver.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/text.h"
#include "console/console.h"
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

class Sequence {
 public:
  Sequence() : results_(*new queue::Rendezvous<std::string>()) {}

  [[noreturn]] void run() {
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
      console::printLine(Style::notice, "どうぞ");
    } catch (...) {
      // Only allocation throws here (a styled print of a huge answer, say):
      // the step cannot be judged, so it fails with its own message.
      outOfMemory();
    }
    _exit(0);
  }

 private:
  // Starts the action on its own detached thread and takes its one text.
  // When no thread can be started, failureText stands in for the answer and
  // is tested like any other.
  template <class Action>
  std::string runAction(Action action, std::string failureText) {
    try {
      std::thread(std::move(action)).detach();
    } catch (const std::system_error&) {
      return failureText;
    }
    return results_.receive().value_or(std::string());
  }

  std::string command(std::string cmds, std::vector<std::string> args) {
    // Shaped like the runner's own error text, so the tests see a failure.
    std::string failureText = console::render(Style::error, "cannot start a thread for " + cmds) + "\n";
    return runAction(
        [this, cmds = std::move(cmds), args = std::move(args)]() {
          runner::runCmd(results_, cmds, args);
        },
        std::move(failureText));
  }

  std::string status() { return command("nordvpn", {"status"}); }
  std::string disconnect() { return command("nordvpn", {"disconnect"}); }
  std::string setKillSwitch(const char* value) { return command("nordvpn", {"set", "killswitch", value}); }

  [[noreturn]] static void fail() {
    console::printLine(Style::error, "nordvpn plz");
    _exit(kFailed);
  }

  // The toolchain token, a blank and the uname text in one notice print; the
  // uname text's own line feed falls inside the coloured span. Not tested.
  void systemLine() {
    std::string line = MORVIK_TOOLCHAIN_TOKEN;
    line += ' ';
    line += command("uname", {"-a"});
    console::print(Style::notice, line);
  }

  // A connected client is disconnected first; a state that is neither
  // connected nor disconnected (connecting, paused, an error) stops the run.
  void dropConnection() {
    const std::string s = status();
    if (contains(s, "Connected")) {
      console::plainPrint(s);
      const std::string d = disconnect();
      console::plainPrintLine(d);
      if (!contains(d, "disconnected")) fail();
    } else if (!contains(s, "Disconnected")) {
      console::printLine(Style::error, s);
      fail();
    }
  }

  void killSwitchOff() {
    const std::string k = setKillSwitch("off");
    console::plainPrint(k);
    if (!(contains(k, "Kill") && contains(k, "disabled") && (contains(k, "success") || contains(k, "already")))) {
      fail();
    }
  }

  // On failure the kill switch goes back on before the exit; its answer is
  // echoed and not tested.
  void connect() {
    const std::string c = command("nordvpn", {"connect", "Switzerland"});
    console::plainPrint(c);
    if (contains(c, "connected") && contains(c, "Switzerland")) return;
    console::printLine(Style::error, "nordvpn plz");
    console::plainPrintLine(setKillSwitch("on"));
    _exit(kFailed);
  }

  // On failure the connection is dropped before the exit; its answer is
  // echoed and not tested. An answer that the switch is already enabled does
  // not pass: only "success" does.
  void killSwitchOn() {
    const std::string e = setKillSwitch("on");
    console::plainPrint(e);
    if (contains(e, "Kill") && contains(e, "enabled") && contains(e, "success")) return;
    console::printLine(Style::error, "nordvpn plz");
    console::plainPrintLine(disconnect());
    _exit(kFailed);
  }

  void finalStatus() { console::plainPrint(status()); }

  // A probe's failure texts begin "ERR: "; any text holding "ERR" counts as
  // one. The probes turn every failure into their one text, so failureText is
  // only for a thread that could not start.
  static std::string probeFailureText() { return "ERR: cannot start a thread for the probe\n"; }

  // The public address before connecting, kept whole (line feed and all) to
  // compare with the address after connecting.
  void baselineAddress() {
    std::string b = runAction([this] { getIP(results_); }, probeFailureText());
    if (contains(b, "ERR")) {
      console::printLine(Style::error, b);
      console::printLine(Style::error, "Zarn plz");
      _exit(kFailed);
    }
    console::print(Style::info, b);
    baseline_ = std::move(b);
  }

  // The address and location after connecting, judged against the baseline
  // and two countries. The record queue, like the result queue, is never
  // freed: after a success text that holds "ERR" the probe is still waiting
  // on it when the process ends.
  void locationVerdicts() {
    auto& records = *new queue::Rendezvous<IPData>();
    std::string l = runAction([this, &records] { getIPData(results_, records); }, probeFailureText());
    if (contains(l, "ERR")) ipLeakFailed(l);
    // The body can be as large as the body limit and is not needed again.
    std::string().swap(l);
    const std::optional<IPData> record = records.receive();
    if (!record) ipLeakFailed("ERR: no location record\n");
    const IPData& r = *record;
    console::printFormatted(Style::comment, "%v\n", toText(r));
    if (contains(baseline_, r.IP)) {
      console::printLine(Style::danger, "IP unchanged");
      _exit(kFailed);
    }
    if (contains(r.CountryC, "DE") || contains(r.Country, "Ger")) {
      console::printLine(Style::danger, "BRATWURST");
      _exit(kFailed);
    }
    if (contains(r.CountryC, "CH") || contains(r.Country, "Switz")) {
      console::printLine(Style::success, "SCHOKI");
    }
  }

  [[noreturn]] void outOfMemory() noexcept {
    try {
      console::printLine(Style::error, failMessage_);
    } catch (...) {
      // Not even the message could be made; the status still says it.
    }
    _exit(kFailed);
  }

  [[noreturn]] static void ipLeakFailed(std::string_view text) {
    console::printLine(Style::error, text);
    console::printLine(Style::error, "IPLeak plz");
    _exit(kFailed);
  }

  queue::Rendezvous<std::string>& results_;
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
