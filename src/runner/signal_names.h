// The description of a signal number in the runner's "signal: ..." message:
// the fixed table for 1 to 31, "signal N" for every other number.
#pragma once

#include <string>

namespace morvik::runner {

std::string signalDescription(int sig);

}  // namespace morvik::runner
