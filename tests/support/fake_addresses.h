// Address lists in the shape getaddrinfo gives, built from address texts,
// for tests that stand in for the system resolver.
#pragma once

#include <netdb.h>

#include <string>
#include <vector>

namespace morvik::test {

// One entry per text ("127.0.0.1", "::1", "::ffff:127.0.0.1"), in order.
addrinfo* makeAddressList(const std::vector<std::string>& addresses);
void freeAddressList(addrinfo* list);

}  // namespace morvik::test
