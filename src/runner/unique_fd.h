// A move-only owner of one file descriptor. It closes in its destructor and
// never retries close on EINTR (on Linux the descriptor is gone either way).
#pragma once

#include <unistd.h>

#include <utility>

namespace morvik::runner {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Moves fd above the three standard descriptors (keeping close-on-exec), so
// that the child's dup2 onto 0, 1 and 2 never meets one of our own
// descriptors already sitting there. Returns 0 or an error number.
int liftAboveStandard(UniqueFd& fd);

}  // namespace morvik::runner
