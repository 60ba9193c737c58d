#include "runner/output_gather.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

namespace morvik::runner {

namespace {

// read, retried on EINTR.
ssize_t readSome(int fd, char* buf, std::size_t len) {
  for (;;) {
    const ssize_t n = ::read(fd, buf, len);
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace

int gatherOutput(int fd, std::string& out) noexcept {
  try {
    std::unique_ptr<char[]> scratch;
    for (;;) {
      const std::size_t used = out.size();
      const std::size_t spare = out.capacity() - used;
      if (spare >= kMinRead) {
        const std::size_t room = std::min(spare, kMaxRead);
        out.resize(used + room);
        const ssize_t n = readSome(fd, out.data() + used, room);
        const int err = errno;
        out.resize(used + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        if (n < 0) return err;
        if (n == 0) return 0;
        continue;
      }
      if (!scratch) scratch.reset(new char[kMinRead]);
      const ssize_t n = readSome(fd, scratch.get(), kMinRead);
      if (n < 0) return errno;
      if (n == 0) return 0;
      out.append(scratch.get(), static_cast<std::size_t>(n));
    }
  } catch (...) {  // std::bad_alloc or std::length_error from growing out
    return ENOMEM;
  }
}

}  // namespace morvik::runner
