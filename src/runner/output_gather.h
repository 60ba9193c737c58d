// Gathering a child's output: everything that arrives on a pipe, until end of
// input, into one string without a cap.
//
// The bytes are read straight into the string's spare capacity in reads of
// up to kMaxRead bytes, so each byte is copied once by the kernel and never
// again by us, apart from the geometric growth of the buffer (each growth
// copies what is held; the total stays a fraction of the output). Large
// buffers are backed by huge pages and mapped in ahead of the reads, since
// one fault per small page is what makes gathering slow; from 32 MiB on a
// helper thread does the mapping in beside the reads (PagePrefaulter). When the spare room
// is small, a read into a scratch buffer comes first: at end of input it
// returns 0 and the string is left without a useless growth, which at
// hundreds of megabytes would double the memory for one last empty read. The
// string is the buffer that is sent, so the output is never copied whole.
#pragma once

#include <cstddef>
#include <string>

namespace morvik::runner {

inline constexpr std::size_t kMinRead = 64 * 1024;
// Each read first has its room zero-filled (std::string cannot grow
// without); a room this size stays in the cache between that fill and the
// read, while still taking a good part of the widened pipe per call.
inline constexpr std::size_t kMaxRead = 256 * 1024;

// Appends everything read from fd to out until end of input. Returns 0, or
// the error number of the failed read (ENOMEM when the string cannot grow);
// out then holds what was read before the failure.
int gatherOutput(int fd, std::string& out) noexcept;

}  // namespace morvik::runner
