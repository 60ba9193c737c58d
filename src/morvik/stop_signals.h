// The signals that stop a run from outside: SIGTERM (systemd's stop and
// time-out), SIGINT (Ctrl-C) and SIGHUP (a closed terminal). Instead of
// ending the process where it stands, each one is taken by a watcher thread
// with sigwait, counted, and handed to the driver through a wake-up call, so
// that the driver stays the only one that decides and prints, and can run
// the failure path of the step it was in.
//
// Signals that come within kOneStopWindow of the first one are the same
// stop: timeout(1) signals the tool and then its whole process group, and
// systemd the main process and then its control group, two signals
// microseconds apart. Only a signal after the window is a second stop.
//
// start blocks the signals in the calling thread, which must be the only one:
// every thread made later inherits the mask, so no signal is delivered
// anywhere but to sigwait. The runner starts each child with an empty mask
// and default dispositions, so the children are not affected. A signal that
// the tool was started with ignored (nohup, a background job of a shell)
// stays ignored. SIGPIPE is not among them: a reader that has gone still
// ends the tool by its default action, up to the moment a stop begins. From
// then on SIGPIPE is ignored, so that a write to a gone reader (a tee that
// the same Ctrl-C ended) fails quietly and the fall-back still runs; the
// children still start with it at its default.
#pragma once

#include <signal.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

namespace morvik {

// How long after the first stop signal another one still counts as part of
// the same stop. Far below the pause between two deliberate key presses.
inline constexpr std::chrono::milliseconds kOneStopWindow{100};

class StopSignals {
 public:
  // Blocks the signals and starts the watcher, which calls onSignal after
  // counting each signal taken. When no thread can be started, the signals
  // are unblocked again (they end the process as before) and false is
  // returned. Call once, before any other thread exists.
  bool start(std::function<void()> onSignal);

  // The signal that stopped the run, 0 while none has come: the first one
  // the watcher took, or else one that waits for it. A signal that has
  // arrived counts at once, before the watcher has woken: a child that the
  // same signal ended (systemd signals the whole control group) may hand
  // its text over before the watcher has run. Once it is not 0, SIGPIPE is
  // ignored.
  int signal() const;
  // How many stops the watcher has taken so far: 1 for the first signal
  // and every other one within kOneStopWindow of it, then one more for each
  // signal after that.
  int count() const { return count_.load(); }

 private:
  void watch();
  // From the start of a stop on, a write to a gone reader fails with EPIPE
  // instead of ending the process.
  void ignoreBrokenPipe() const;

  sigset_t set_{};
  std::function<void()> onSignal_;
  std::atomic<int> count_{0};
  std::atomic<int> first_{0};
  mutable std::atomic<bool> pipeIgnored_{false};
  // When the watcher took the first signal; the watcher's alone.
  std::chrono::steady_clock::time_point firstTaken_;
};

// "SIGTERM", "SIGINT", "SIGHUP"; "signal N" for any other number.
std::string stopSignalName(int sig);

}  // namespace morvik
