// The one-request write: its loop over partial writes and a full
// non-blocking pipe, and the texts of its failures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "console/fd_write.h"

namespace morvik::console {
namespace {

TEST(FdWrite, FailureTexts) {
  EXPECT_EQ(writeAll(-1, "x", "/dev/stdout"), "write /dev/stdout: bad file descriptor");
  int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full >= 0) {
    EXPECT_EQ(writeAll(full, "x", "/dev/stdout"), "write /dev/stdout: no space left on device");
    ::close(full);
  }
}

TEST(FdWrite, NothingToWriteIsNoWrite) { EXPECT_EQ(writeAll(-1, "", "/dev/stdout"), ""); }

TEST(FdWrite, LargeTextThroughASmallNonBlockingPipe) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  (void)::fcntl(fds[1], F_SETPIPE_SZ, 4096);
  ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  std::string text;
  for (int i = 0; i < 300000; ++i) text += static_cast<char>('a' + i % 26);
  std::string received;
  std::thread reader([&] {
    char buffer[1000];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<std::size_t>(n));
  });
  EXPECT_EQ(writeAll(fds[1], text, "pipe"), "");
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(received, text);
}

}  // namespace
}  // namespace morvik::console
