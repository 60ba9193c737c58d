// TCP connection for the HTTPS exchange: the addresses are tried one after
// another, non-blocking, under one shared deadline. The socket is handed back
// non-blocking and close-on-exec, ready for TLS.
#pragma once

#include <netinet/in.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/unique_fd.h"
#include "net/socket_wait.h"

namespace morvik::net {

inline constexpr std::string_view kConnectTimedOut = "dialing to the given TCP address timed out";

// Connects to the first address that accepts before deadline and hands back
// its socket; an empty one, with error set, when none did. A refused or
// unreachable address gives "dial tcp4 IP:PORT: connect: " and the system's
// description in lower case (the first such failure is reported when every
// address fails); running out of time gives kConnectTimedOut.
common::UniqueFd connectWithin(const std::vector<sockaddr_in>& addresses, Clock::time_point deadline,
                               std::string& error);

}  // namespace morvik::net
