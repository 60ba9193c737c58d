#include "support/fake_addresses.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace morvik::test {

namespace {

struct Entry {
  addrinfo info{};  // first member: the entry is freed through it
  sockaddr_storage address{};
};

}  // namespace

addrinfo* makeAddressList(const std::vector<std::string>& addresses) {
  addrinfo* list = nullptr;
  addrinfo** tail = &list;
  for (const std::string& text : addresses) {
    auto* entry = new Entry;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&entry->address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&entry->address);
    if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
      entry->info.ai_family = AF_INET;
      entry->info.ai_addrlen = sizeof(sockaddr_in);
    } else {
      EXPECT_EQ(::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr), 1) << text;
      v6->sin6_family = AF_INET6;
      entry->info.ai_family = AF_INET6;
      entry->info.ai_addrlen = sizeof(sockaddr_in6);
    }
    entry->info.ai_socktype = SOCK_STREAM;
    entry->info.ai_addr = reinterpret_cast<sockaddr*>(&entry->address);
    *tail = &entry->info;
    tail = &entry->info.ai_next;
  }
  return list;
}

void freeAddressList(addrinfo* list) {
  while (list != nullptr) {
    addrinfo* next = list->ai_next;
    delete reinterpret_cast<Entry*>(list);
    list = next;
  }
}

}  // namespace morvik::test
