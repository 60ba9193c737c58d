/*
 * Turns blocked signals into a remembered first signal, a count and a callback. start fixes the
 * signal set and stores the callback before it creates the watcher thread, which then loops in
 * sigwait on that set. The results are atomics, so other threads can ask for them without a lock.
 */
#include "morvik/stop_signals.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

namespace morvik {
namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The stop signals whose disposition is not "ignore" now.
sigset_t handledSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kStopSignals) {
    struct sigaction current {};
    // A null new action makes this a pure query; if the query fails, the signal stays in the set.
    if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaddset(&set, sig);
  }
  return set;
}

}  // namespace

bool StopSignals::start(std::function<void()> onSignal) {
  onSignal_ = std::move(onSignal);
  set_ = handledSignals();
  pthread_sigmask(SIG_BLOCK, &set_, nullptr);
  try {
    // Never joined: the watcher waits until the process ends.
    std::thread([this] { watch(); }).detach();
  } catch (const std::system_error&) {
    pthread_sigmask(SIG_UNBLOCK, &set_, nullptr);
    return false;
  }
  return true;
}

void StopSignals::watch() {
  for (;;) {
    int sig = 0;
    if (sigwait(&set_, &sig) != 0) continue;
    // Before anyone can see the stop.
    ignoreBrokenPipe();
    const auto now = std::chrono::steady_clock::now();
    int none = 0;
    // The exchange succeeds only while first_ is 0, so a later signal never replaces the first.
    // With signals at 0, 40 and 150 ms, the second is dropped and the third makes the count 2.
    if (first_.compare_exchange_strong(none, sig)) {
      firstTaken_ = now;
    } else if (now - firstTaken_ < kOneStopWindow) {
      continue;  // the same stop, signalled twice
    }
    // Counted before the callback, so a waiter that it wakes already sees the new count.
    count_.fetch_add(1);
    onSignal_();
  }
}

int StopSignals::signal() const {
  if (const int first = first_.load(); first != 0) return first;
  sigset_t pending;
  if (sigpending(&pending) != 0) return 0;
  for (int sig : kStopSignals) {
    if (sigismember(&set_, sig) == 1 && sigismember(&pending, sig) == 1) {
      ignoreBrokenPipe();
      return sig;
    }
  }
  return 0;
}

void StopSignals::ignoreBrokenPipe() const {
  // Both the watcher and callers of signal get here; the exchange lets one of them install the
  // action.
  if (pipeIgnored_.exchange(true)) return;
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
}

std::string stopSignalName(int sig) {
  switch (sig) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(sig);
  }
}

}  // namespace morvik
