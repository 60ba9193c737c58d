// The environment handed to a child: the process's own, with a variable that
// occurs more than once reduced to its last value (so the child and the PATH
// search agree on what a variable holds).
#pragma once

#include <string_view>
#include <vector>

namespace morvik::runner {

// The entries of env (a null-terminated array such as environ), each name
// once with its last value, in the order of those last occurrences. The
// views point into env's strings. An entry without "=" counts as a name.
std::vector<std::string_view> childEnvironment(char* const* env);

// The value of name in entries, or null when it is absent. The result points
// into the entry, which is NUL-terminated.
const char* lookUp(const std::vector<std::string_view>& entries, std::string_view name);

}  // namespace morvik::runner
