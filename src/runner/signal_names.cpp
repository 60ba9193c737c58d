/*
 * Turns a signal number into words by using it directly as an index into a constant table, with a
 * text built from the number as the fallback.
 */
#include "runner/signal_names.h"

#include <array>
#include <string_view>

namespace morvik::runner {

namespace {

// Indexed by signal number; Linux numbering on every architecture we build for.
constexpr std::array<std::string_view, 32> kDescriptions = {
    "",
    "hangup",
    "interrupt",
    "quit",
    "illegal instruction",
    "trace/breakpoint trap",
    "aborted",
    "bus error",
    "floating point exception",
    "killed",
    "user defined signal 1",
    "segmentation fault",
    "user defined signal 2",
    "broken pipe",
    "alarm clock",
    "terminated",
    "stack fault",
    "child exited",
    "continued",
    "stopped (signal)",
    "stopped",
    "stopped (tty input)",
    "stopped (tty output)",
    "urgent I/O condition",
    "CPU time limit exceeded",
    "file size limit exceeded",
    "virtual timer expired",
    "profiling timer expired",
    "window changed",
    "I/O possible",
    "power failure",
    "bad system call",
};

}  // namespace

std::string signalDescription(int sig) {
  // Slot 0 is an empty filler that keeps index and number equal, so the range starts at 1: 0 and
  // negative numbers take the fallback instead of giving an empty text. 9 gives "killed", 34 gives
  // "signal 34".
  if (sig >= 1 && sig < static_cast<int>(kDescriptions.size())) {
    return std::string(kDescriptions[static_cast<std::size_t>(sig)]);
  }
  return "signal " + std::to_string(sig);
}

}  // namespace morvik::runner
