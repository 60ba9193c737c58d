#include "support/port_lock.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace morvik::test {

void printLine(const std::string& text) {
  const std::string line = text + "\n";
  // One write: the line is never interleaved with another process's output.
  [[maybe_unused]] const ssize_t n = ::write(1, line.data(), line.size());
}

namespace {

// Opens the lock file for reading, making it first when it is missing. An
// existing file is never opened with O_CREAT: in a sticky folder such as
// /tmp, fs.protected_regular refuses that for a file of another user, root
// included.
int openLockFile(const std::string& path) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) return fd;
    const int made = ::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (made >= 0) {
      ::fchmod(made, 0644);  // whatever the umask: readable by every user
      return made;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

}  // namespace

PortLock::PortLock(int port) {
  const char* dir = ::getenv("MORVIK_LOCK_DIR");
  const std::string path =
      std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/morvik-port-" + std::to_string(port) + ".lock";
  const char* waitText = ::getenv("MORVIK_PORT_WAIT");
  long waitSeconds = 120;
  if (waitText != nullptr && *waitText != '\0') {
    char* end = nullptr;
    errno = 0;
    waitSeconds = std::strtol(waitText, &end, 10);
    if (*end != '\0' || errno != 0 || waitSeconds < 0 || waitText[0] == '-' || waitText[0] == '+') {
      error_ = std::string("MORVIK_PORT_WAIT must be a whole number of seconds, not \"") + waitText + "\"";
      return;
    }
  }
  common::UniqueFd fd(openLockFile(path));
  if (!fd) {
    const int error = errno;
    error_ = "cannot open " + path + ", the lock file of port " + std::to_string(port) + ": " + std::strerror(error);
    return;
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error != EWOULDBLOCK) {
      error_ = "cannot lock " + path + ": " + std::strerror(error);
      return;
    }
    printLine("waiting for port " + std::to_string(port) +
              ": another run of the demo, the tests or a benchmark holds " + path + " (at most " +
              std::to_string(waitSeconds) + " s)");
    // Tried every tenth of a second until the deadline, and once at it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
    bool locked = false;
    for (long tries = 0; !locked && tries <= waitSeconds * 10 + 1; ++tries) {
      locked = ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
      if (locked || std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!locked) {
      error_ = "port " + std::to_string(port) + " is still taken after " + std::to_string(waitSeconds) +
               " s: let the other run end, or " + anotherPortHint();
      return;
    }
  }
  fd_ = std::move(fd);
}

std::string portTaken(int port) {
  const common::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::string("socket: ") + std::strerror(errno);
  const int on = 1;
  // As the TLS test service binds it.
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return "";
  const int error = errno;
  const std::string reason = "bind 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(error);
  return error == EADDRINUSE ? portTakenText(port, reason) : reason;
}

}  // namespace morvik::test
