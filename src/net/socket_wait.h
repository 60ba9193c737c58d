// Waiting on a non-blocking socket with a deadline: the one place where the
// exchange blocks, so every time limit of the exchange is enforced here.
#pragma once

#include <chrono>
#include <string>

namespace morvik::net {

using Clock = std::chrono::steady_clock;

enum class WaitResult { ready, timedOut, failed };

// Waits until fd is ready for events (POLLIN, POLLOUT) or has an error or
// hang-up to report, or until deadline. Interrupted waits are resumed. When
// the wait itself fails, error is the system's text.
WaitResult waitFor(int fd, short events, Clock::time_point deadline, std::string& error);

}  // namespace morvik::net
