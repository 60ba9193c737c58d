// Test main for the runner with colour in force: NO_COLOR unset and a TERM,
// which always gives a colour level above none; no trace.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "console/console.h"
#include "support/process_state.h"

int main(int argc, char** argv) {
  ::unsetenv("NO_COLOR");
  ::unsetenv("COLOR_DEBUG_MODE");
  ::setenv("TERM", "xterm", 1);
  morvik::console::settle();
  morvik::test::closeInheritedOnExec();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
