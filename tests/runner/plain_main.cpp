// Test main for the runner without colour: the console settles with NO_COLOR
// set, so error texts are bare messages and a line feed.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "console/console.h"
#include "support/process_state.h"

int main(int argc, char** argv) {
  ::setenv("NO_COLOR", "1", 1);
  ::unsetenv("COLOR_DEBUG_MODE");
  morvik::console::settle();
  morvik::test::closeInheritedOnExec();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
