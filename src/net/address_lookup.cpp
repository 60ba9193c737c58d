/*
 * Resolves a host through the function pair in AddressLookup and reduces the answer to distinct
 * IPv4 socket addresses. lookupIPv4 makes the query, owns the returned list and words the errors;
 * keepIPv4 only reads the list and copies out what it keeps.
 */
#include "net/address_lookup.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "common/text.h"

namespace morvik::net {

std::vector<sockaddr_in> keepIPv4(const addrinfo* list, std::uint16_t port) {
  std::vector<sockaddr_in> out;
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_addr == nullptr) continue;
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
      v4.sin_addr = reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr;
    } else if (ai->ai_family == AF_INET6 && ai->ai_addrlen >= sizeof(sockaddr_in6)) {
      const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr;
      if (!IN6_IS_ADDR_V4MAPPED(&v6)) continue;
      // The last four of the 16 bytes hold the IPv4 address, already in network order, so they are
      // copied without a swap.
      std::memcpy(&v4.sin_addr, v6.s6_addr + 12, 4);
    } else {
      continue;
    }
    // Comparing the address alone is enough, since family and port are the same in every entry. A
    // plain address and its mapped form therefore give one entry, at the earlier position.
    const bool seen = std::any_of(out.begin(), out.end(),
                                  [&](const sockaddr_in& a) { return a.sin_addr.s_addr == v4.sin_addr.s_addr; });
    if (!seen) out.push_back(v4);
  }
  return out;
}

std::vector<sockaddr_in> lookupIPv4(const std::string& host, std::uint16_t port, std::string& error,
                                    const AddressLookup& how) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* raw = nullptr;
  const int rc = how.lookup(host.c_str(), nullptr, &hints, &raw);
  if (rc != 0) {
    // Saved first, because building the message may allocate and change errno.
    const int savedErrno = errno;
    error = "lookup " + host + ": ";
    error += rc == EAI_SYSTEM ? common::errnoText(savedErrno) : ::gai_strerror(rc);
    return {};
  }
  // Freed on every way out, also when keepIPv4 cannot allocate.
  const auto release = [&how](addrinfo* list) { how.release(list); };
  const std::unique_ptr<addrinfo, decltype(release)> list(raw, release);
  std::vector<sockaddr_in> addresses = keepIPv4(list.get(), port);
  // On success error is left as it was, so callers must judge by the empty vector.
  if (addresses.empty()) error = "lookup " + host + ": no DNS entries found";
  return addresses;
}

}  // namespace morvik::net
