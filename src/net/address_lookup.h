// Name resolution for the HTTPS exchange: the system resolver, asked for any
// family, of which only IPv4 addresses (and IPv6-mapped IPv4 addresses) are
// kept, since connections are made over IPv4 only.
//
// The resolver is reached through AddressLookup so a test can put in a
// stand-in (a name that resolves only to IPv6, for one).
#pragma once

#include <netdb.h>
#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

namespace morvik::net {

struct AddressLookup {
  int (*lookup)(const char* node, const char* service, const addrinfo* hints, addrinfo** result) = ::getaddrinfo;
  void (*release)(addrinfo* list) = ::freeaddrinfo;
};

// The IPv4 addresses of list, each with port set; IPv6-mapped IPv4 addresses
// are turned into plain IPv4 ones.
std::vector<sockaddr_in> keepIPv4(const addrinfo* list, std::uint16_t port);

// Resolves host: its IPv4 addresses in the resolver's order, without
// repeats. Empty, with error set, when there is none to try: the resolver's
// own text ("lookup HOST: ...") when the look-up fails, and "lookup HOST: no
// DNS entries found" when it gives no IPv4 address.
std::vector<sockaddr_in> lookupIPv4(const std::string& host, std::uint16_t port, std::string& error,
                                    const AddressLookup& how = {});

}  // namespace morvik::net
