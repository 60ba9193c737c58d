// Waiting on a non-blocking socket with a deadline: the one place where the
// exchange blocks on its socket. The limits themselves are kept by the
// callers: the connect's budget (tcp_connect.h), and the waits and the
// attempt's deadline of a TLS connection (tls/tls_connection.h), which the
// socket BIO checks on every read and write as well. The name look-up runs
// in the system resolver, outside these limits.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace morvik::net {

using Clock = std::chrono::steady_clock;

enum class WaitResult : std::uint8_t { ready, timedOut, failed };

// Waits until fd is ready for events (POLLIN, POLLOUT) or has an error or
// hang-up to report, or until deadline. Interrupted waits are resumed. When
// the wait itself fails, error is the system's text.
WaitResult waitFor(int fd, short events, Clock::time_point deadline, std::string& error);

}  // namespace morvik::net
