// Gathering from a pipe: every byte in order, around the size of one read
// and well beyond it, and a failed read.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>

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
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  common::UniqueFd readEnd(ends[0]);
  std::thread writer([fd = ends[1], &data] {
    // Uneven writes, as a child's output comes.
    std::size_t off = 0, step = 1;
    while (off < data.size()) {
      const std::size_t len = std::min(step, data.size() - off);
      const ssize_t n = ::write(fd, data.data() + off, len);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
      step = step * 3 % 200003 + 1;
    }
    ::close(fd);
  });
  std::string out;
  const int err = gatherOutput(readEnd.get(), out);
  writer.join();
  EXPECT_EQ(err, 0);
  ASSERT_EQ(out.size(), data.size());
  EXPECT_TRUE(out == data);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Gather,
                         ::testing::Values(0, 1, 65535, 65536, 65537, 512 * 1024, 4 * 1024 * 1024,
                                           4 * 1024 * 1024 + 1, 9 * 1024 * 1024 + 7));

TEST(GatherFails, ReadErrorIsReturned) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  common::UniqueFd readEnd(ends[0]);
  common::UniqueFd writeEnd(ends[1]);
  std::string out = "kept";
  EXPECT_EQ(gatherOutput(writeEnd.get(), out), EBADF);
  EXPECT_EQ(out, "kept");
}

}  // namespace
}  // namespace morvik::runner
