#include "net/tcp_connect.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "common/text.h"

namespace morvik::net {

namespace {

std::string describe(const sockaddr_in& addr, const char* step, const std::string& reason) {
  char ip[INET_ADDRSTRLEN] = "?";
  ::inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip);
  return std::string("dial tcp4 ") + ip + ":" + std::to_string(ntohs(addr.sin_port)) + ": " + step + ": " + reason;
}

std::string describe(const sockaddr_in& addr, const char* step, int err) {
  return describe(addr, step, common::errnoText(err));
}

}  // namespace

common::UniqueFd connectWithin(const std::vector<sockaddr_in>& addresses, Clock::time_point deadline,
                               std::string& error) {
  std::string firstError;
  bool timedOut = false;
  for (const sockaddr_in& addr : addresses) {
    if (Clock::now() >= deadline) {
      timedOut = true;
      break;
    }
    common::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) {
      if (firstError.empty()) firstError = describe(addr, "socket", errno);
      continue;
    }
    // The request goes out right after the handshake's last flight; without
    // this, Nagle's algorithm would hold it back for that flight's
    // acknowledgement, one round trip more on every TLS 1.3 fetch.
    const int on = 1;
    (void)::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    int err = 0;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      err = errno;
      if (err == EINPROGRESS || err == EINTR) {
        std::string waitError;
        const WaitResult waited = waitFor(fd.get(), POLLOUT, deadline, waitError);
        if (waited == WaitResult::timedOut) {
          timedOut = true;
          break;
        }
        if (waited == WaitResult::failed) {
          if (firstError.empty()) firstError = describe(addr, "connect", waitError);
          continue;
        }
        socklen_t len = sizeof err;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      }
    }
    if (err == 0) return fd;
    if (firstError.empty()) firstError = describe(addr, "connect", err);
  }
  error = timedOut || firstError.empty() ? std::string(kConnectTimedOut) : firstError;
  return {};
}

}  // namespace morvik::net
