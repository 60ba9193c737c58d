// Reading the kernel's version file: one read of at most 1024 bytes, and a
// file that does not open, or is no regular file, decides nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "console/system_inputs.h"
#include "support/temp_dir.h"

namespace morvik::console {
namespace {

TEST(VersionFile, ReadsAtMost1024BytesOnce) {
  test::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::string text(1000, 'x');
  text += "Linux version 4.4.0-19041-Microsoft";
  test::writeFile(dir / "version", text);
  VersionFileRead read = readVersionFile((dir / "version").c_str());
  EXPECT_TRUE(read.opened);
  EXPECT_EQ(read.bytes, text.substr(0, 1024));
  EXPECT_EQ(read.closeError, "");
}

TEST(VersionFile, MissingFileDoesNotOpen) {
  test::TempDir dir;
  VersionFileRead read = readVersionFile((dir / "absent").c_str());
  EXPECT_FALSE(read.opened);
  EXPECT_EQ(read.bytes, "");
}

TEST(VersionFile, OnlyARegularFileCounts) {
  // A FIFO with no writer would block a plain open for ever; a directory
  // opens but is no file to read.
  test::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  for (const char* name : {"fifo", ""}) {
    VersionFileRead read = readVersionFile((dir / name).c_str());
    EXPECT_FALSE(read.opened) << name;
    EXPECT_EQ(read.bytes, "") << name;
  }
}

}  // namespace
}  // namespace morvik::console
