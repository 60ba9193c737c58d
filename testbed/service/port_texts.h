// The lines that say a fixed loopback port cannot be had: the service's own,
// portTakenText, printed when its bind fails because a program outside these
// runs holds the port, and shared with the lock of the port
// (support/port_lock.h). Header only: the service links nothing of the tests.
#pragma once

#include <string>

namespace morvik::test {

inline std::string anotherPortHint() {
  return "give this build another port (cmake --preset default -DMORVIK_LOOPBACK_PORT=N)";
}

// The line for a port that a program outside these runs holds; reason is
// the failed bind's text ("bind 127.0.0.1:PORT: Address already in use").
inline std::string portTakenText(int port, const std::string& reason) {
  return "port " + std::to_string(port) + " is taken by another program (" + reason + "): stop it, or " +
         anotherPortHint();
}

}  // namespace morvik::test
