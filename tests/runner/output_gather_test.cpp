// Gathering from a pipe: every byte in order, around the size of one read
// and well beyond it, and a failed read.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <utility>

#include "common/unique_fd.h"
#include "runner/child_process.h"

namespace morvik::runner {
namespace {

// Bytes that differ at nearby offsets, so a lost, doubled or shifted chunk
// shows in the comparison.
std::string pattern(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);
  return s;
}

class Gather : public ::testing::TestWithParam<std::size_t> {};

TEST_P(Gather, EveryByteInOrder) {
  const std::string data = pattern(GetParam());
  common::Pipe pipe;
  ASSERT_EQ(common::makePipe(pipe), 0);
  std::thread writer([fd = std::move(pipe.write), &data]() mutable {
    // Uneven writes, as a child's output comes.
    std::size_t off = 0, step = 1;
    while (off < data.size()) {
      const std::size_t len = std::min(step, data.size() - off);
      const ssize_t n = ::write(fd.get(), data.data() + off, len);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
      step = step * 3 % 200003 + 1;
    }
    fd.reset();
  });
  std::string out;
  const int err = gatherOutput(pipe.read.get(), out);
  writer.join();
  EXPECT_EQ(err, 0);
  ASSERT_EQ(out.size(), data.size());
  EXPECT_TRUE(out == data);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Gather,
                         ::testing::Values(0, 1, 65535, 65536, 65537, 512 * 1024, 4 * 1024 * 1024, 4 * 1024 * 1024 + 1,
                                           9 * 1024 * 1024 + 7));

TEST(GatherFails, ReadErrorIsReturned) {
  common::Pipe pipe;
  ASSERT_EQ(common::makePipe(pipe), 0);
  std::string out = "kept";
  EXPECT_EQ(gatherOutput(pipe.write.get(), out), EBADF);
  EXPECT_EQ(out, "kept");
}

}  // namespace
}  // namespace morvik::runner
