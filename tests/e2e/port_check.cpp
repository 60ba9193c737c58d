// morvik_port_check [--lock-only] PORT: takes the lock of PORT
// (support/port_lock.h) as the end-to-end tests do, and checks that no other
// program holds the port. Exit status 0 with "port PORT is free", else 1
// with the one line that says why (after the waiting line when it waited
// for the lock). --lock-only takes the lock and says "port PORT is locked",
// without looking at the port. Run by CTest before the tests that use the
// port, so that they are not run when it cannot be had, and by
// tests/e2e/port_lock_test.sh.
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/port_lock.h"

int main(int argc, char** argv) {
  const bool lockOnly = argc == 3 && std::strcmp(argv[1], "--lock-only") == 0;
  if (argc != (lockOnly ? 3 : 2)) {
    morvik::test::printLine("usage: morvik_port_check [--lock-only] PORT");
    return 2;
  }
  const char* text = argv[argc - 1];
  char* end = nullptr;
  const long port = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || port <= 0 || port > 65535) {
    morvik::test::printLine(std::string("not a port: ") + text);
    return 2;
  }
  const morvik::test::PortLock lock(static_cast<int>(port));
  std::string error = lock.error();
  if (error.empty() && !lockOnly) error = morvik::test::portTaken(static_cast<int>(port));
  if (!error.empty()) {
    morvik::test::printLine(error);
    return 1;
  }
  morvik::test::printLine("port " + std::to_string(port) + (lockOnly ? " is locked" : " is free"));
  return 0;
}
