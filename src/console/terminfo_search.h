// Finding a terminal's compiled entry in the capability database: the
// directories in their fixed order, and in each the entry's file under its
// first character, then under that byte in hexadecimal.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "console/colour_level.h"

namespace morvik::console {

// TERMINFO when not empty; HOME/.terminfo when home is not empty; each
// element of TERMINFO_DIRS; then /etc/terminfo, /lib/terminfo and
// /usr/share/terminfo. An empty element of TERMINFO_DIRS is skipped: the
// system directories it would stand for are searched at the end anyway,
// and an empty path must not turn into the root directory.
std::vector<std::string> terminfoDirectories(const std::function<std::string(const char*)>& env,
                                             const std::string& home);

// The candidate files for term in one directory, in the order tried:
// DIR/c/TERM with c the first character (UTF-8) of TERM, then DIR/hh/TERM
// with hh the first byte in lower-case hex.
std::vector<std::string> entryPaths(const std::string& directory, const std::string& term);

// The first readable candidate in the first directory that holds one,
// decoded; a file that cannot be decoded ends the search with its error.
// A name holding "/" is no entry name and is found nowhere.
TerminfoFound findTerm(const std::vector<std::string>& directories, const std::string& term);

// The real user's home directory from the user database, or "".
std::string realUserHome();

}  // namespace morvik::console
