// Owner of one file descriptor: closed exactly once, by close() when the
// caller wants to see its result, else by the destructor. A failed close is
// never retried.
#pragma once

#include <unistd.h>

#include <cerrno>

namespace morvik::console {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { (void)close(); }

  int get() const { return fd_; }

  // 0, or the errno of the failed close.
  int close() {
    if (fd_ < 0) return 0;
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

}  // namespace morvik::console
