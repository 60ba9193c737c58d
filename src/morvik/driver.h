#pragma once

namespace morvik {

// Runs the whole sequence and ends the process: exit status 0 after the
// closing line, 255 at the first failed check. Never returns.
[[noreturn]] void runSequence();

}  // namespace morvik
