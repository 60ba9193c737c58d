// The one-request write: its loop over partial writes and a full
// non-blocking pipe, and the texts of its failures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "common/unique_fd.h"
#include "console/fd_write.h"

namespace morvik::console {
namespace {

TEST(FdWrite, FailureTexts) {
  // Descriptor -1 fails with EBADF. The message joins the name passed in with the error text in
  // lower case.
  EXPECT_EQ(writeAll(-1, "x", "/dev/stdout"), "write /dev/stdout: bad file descriptor");
  const common::UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  if (full) {
    EXPECT_EQ(writeAll(full.get(), "x", "/dev/stdout"), "write /dev/stdout: no space left on device");
  }
}

// Descriptor -1 would turn a real write into an error, so the empty result shows that none was
// tried.
TEST(FdWrite, NothingToWriteIsNoWrite) { EXPECT_EQ(writeAll(-1, "", "/dev/stdout"), ""); }

TEST(FdWrite, LargeTextThroughASmallNonBlockingPipe) {
  common::Pipe pipe;
  ASSERT_EQ(common::makePipe(pipe), 0);
  (void)::fcntl(pipe.write.get(), F_SETPIPE_SZ, 4096);
  // Non-blocking on the write end alone: the writer meets EAGAIN when the pipe is full, while the
  // reader still blocks.
  ASSERT_EQ(::fcntl(pipe.write.get(), F_SETFL, O_NONBLOCK), 0);
  std::string text;
  for (int i = 0; i < 300000; ++i) text += static_cast<char>('a' + i % 26);
  std::string received;
  std::thread reader([&] {
    char buffer[1000];
    ssize_t n;
    while ((n = ::read(pipe.read.get(), buffer, sizeof buffer)) > 0) {
      received.append(buffer, static_cast<std::size_t>(n));
    }
  });
  EXPECT_EQ(writeAll(pipe.write.get(), text, "pipe"), "");
  // Must precede the join: the reader's loop ends at end of file, which comes once the write end
  // is closed.
  pipe.write.reset();
  reader.join();
  EXPECT_EQ(received, text);
}

}  // namespace
}  // namespace morvik::console
