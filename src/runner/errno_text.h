// The lower-case description of an error number, as the runner's messages
// print it: "no such file or directory", "exec format error", ...; a number
// the C library has no description for gives "errno N".
#pragma once

#include <string>

namespace morvik::runner {

std::string errnoText(int err);

}  // namespace morvik::runner
