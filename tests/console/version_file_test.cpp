// Reading the kernel's version file: one read of at most 1024 bytes, and a
// file that does not open decides nothing.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace morvik::console
