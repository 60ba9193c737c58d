// Gathering a child's output: everything that arrives on a pipe, until end of
// input, into one string without a cap.
//
// The bytes are read straight into the string's spare capacity in reads of
// up to kMaxRead bytes, so each byte is copied once by the kernel and never
// again by us, apart from the string's own geometric growth (each growth
// copies what is held; the total stays proportional to the output). When the
// spare room is small, a read into a scratch buffer comes first: at end of
// input it returns 0 and the string is left without a useless growth, which
// at hundreds of megabytes would double the memory for one last empty read.
#pragma once

#include <cstddef>
#include <string>

namespace morvik::runner {

inline constexpr std::size_t kMinRead = 64 * 1024;
inline constexpr std::size_t kMaxRead = 1024 * 1024;

// Appends everything read from fd to out until end of input. Returns 0, or
// the error number of the failed read (ENOMEM when the string cannot grow);
// out then holds what was read before the failure.
int gatherOutput(int fd, std::string& out) noexcept;

}  // namespace morvik::runner
