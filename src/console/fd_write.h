// One write request of a whole text to a descriptor, repeated only for a
// partial write, EINTR, or EAGAIN on a descriptor left non-blocking by
// whoever handed it to us. Writing allocates nothing.
#pragma once

#include <string>
#include <string_view>

namespace morvik::console {

// Empty on success, else "write NAME: " and the system's reason in lower
// case, e.g. "write /dev/stdout: bad file descriptor".
std::string writeAll(int fd, std::string_view bytes, std::string_view name);

// The same for first and then second, gathered into one write request
// (writev), so neither has to be copied next to the other.
std::string writeAll(int fd, std::string_view first, std::string_view second, std::string_view name);

}  // namespace morvik::console
