// With colour in force the error text is framed in the error style, its line
// feed after the reset; output that is passed on is never styled.
#include <gtest/gtest.h>

#include <string>

#include "run_text.h"
#include "support/process_state.h"

namespace morvik::runner {
namespace {

using test::runText;
using test::ScopedEnv;

TEST(RunColour, ErrorTextIsFramedWithLineFeedOutside) {
  EXPECT_EQ(runText("sh", {"-c", "echo lost; exit 2"}), "\x1b[97;41mexit status 2\x1b[0m\n");
  EXPECT_EQ(runText("sh", {"-c", "kill -KILL $$"}), "\x1b[97;41msignal: killed\x1b[0m\n");
}

TEST(RunColour, NotFoundTextIsFramed) {
  ScopedEnv path("PATH", "");
  EXPECT_EQ(runText("nordvpn", {"status"}),
            "\x1b[97;41mexec: \"nordvpn\": executable file not found in $PATH\x1b[0m\n");
}

TEST(RunColour, OutputIsHandedBackUnstyled) {
  EXPECT_EQ(runText("sh", {"-c", "printf '\\033[31mx\\033[0m'; exit 1"}), "\x1b[31mx\x1b[0m");
  EXPECT_EQ(runText("true"), "");
}

}  // namespace
}  // namespace morvik::runner
