#include "net/socket_wait.h"

#include <poll.h>

#include <cerrno>

#include "common/text.h"

namespace morvik::net {

WaitResult waitFor(int fd, short events, Clock::time_point deadline, std::string& error) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return WaitResult::timedOut;
    pollfd p{fd, events, 0};
    const int timeout = left.count() > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(left.count());
    const int n = ::poll(&p, 1, timeout);
    if (n > 0) return WaitResult::ready;  // POLLERR/POLLHUP too: the next call reports them
    if (n < 0 && errno != EINTR) {
      error = common::errnoText(errno);
      return WaitResult::failed;
    }
  }
}

}  // namespace morvik::net
