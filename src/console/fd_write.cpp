/*
 * Sends one or two texts with writev, trimming what was taken from the front of the views until
 * both are empty. Interruptions and a full non-blocking descriptor lead back into the loop; other
 * errors end it as text.
 */
#include "console/fd_write.h"

#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "common/text.h"

namespace morvik::console {

std::string writeAll(int fd, std::string_view bytes, std::string_view name) {
  return writeAll(fd, bytes, std::string_view(), name);
}

std::string writeAll(int fd, std::string_view first, std::string_view second, std::string_view name) {
  while (!first.empty() || !second.empty()) {
    iovec pieces[2];
    int count = 0;
    for (std::string_view piece : {first, second}) {
      if (piece.empty()) continue;
      pieces[count++] = iovec{const_cast<char*>(piece.data()), piece.size()};
    }
    const ssize_t n = ::writev(fd, pieces, count);
    if (n > 0) {
      auto done = static_cast<std::size_t>(n);
      // With 5 bytes in first, 1 in second and 5 written, first empties and the next round sends
      // only second.
      const std::size_t fromFirst = done < first.size() ? done : first.size();
      first.remove_prefix(fromFirst);
      second.remove_prefix(done - fromFirst);
      continue;
    }
    // A zero return becomes EIO, since retrying it could loop forever.
    int error = n == 0 ? EIO : errno;
    if (error == EINTR) continue;
    if (error == EAGAIN || error == EWOULDBLOCK) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
      error = errno;
    }
    std::string out = "write ";
    out += name;
    out += ": ";
    out += common::errnoText(error);
    return out;
  }
  return {};
}

}  // namespace morvik::console
