// Preloaded into the tool by bench/world/run.sh for one comparison series:
// every socket the tool connects gets TCP_NODELAY, so a small request written
// right after the TLS handshake's last flight is not held back by Nagle's
// algorithm until that flight is acknowledged. Never part of the tool.
#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstring>

extern "C" int connect(int fd, const sockaddr* address, socklen_t length) {
  using Connect = int (*)(int, const sockaddr*, socklen_t);
  static Connect real = [] {
    void* symbol = ::dlsym(RTLD_NEXT, "connect");
    Connect function = nullptr;
    std::memcpy(&function, &symbol, sizeof function);
    return function;
  }();
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // fails harmlessly on non-TCP sockets
  return real(fd, address, length);
}
