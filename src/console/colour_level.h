// The decision, once at start, of the console state: the colour switch, the
// trace switch and the colour level, with the trace messages that the level
// rules give on the way. Kept free of the process: the environment, the
// kernel's version file and the capability database come in as functions,
// so every rule can be run on a table of cases.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace morvik::console {

enum class ColourLevel : std::uint8_t { none, basic, hundreds, millions };

// The level's word in the trace: "none", "basic", "hundreds", "millions".
std::string_view levelWord(ColourLevel level);

// What reading the kernel's version file gave.
struct VersionFileRead {
  bool opened = false;
  std::string bytes;       // at most 1024, from one read
  std::string closeError;  // not empty when the close failed
};

// What looking a terminal name up in the capability database gave.
struct TerminfoFound {
  std::string error;  // not empty when the look-up failed
  std::string path;   // the file that was read
  // The entry's max_colors: -1 when absent (or the entry holds fewer
  // numbers), -2 when cancelled.
  std::int32_t colours = -1;
};

struct ColourInputs {
  // The variable's value; an unset variable gives "".
  std::function<std::string(const char* name)> env;
  // Called at most once, only when WSL_DISTRO_NAME is not empty.
  std::function<VersionFileRead()> readVersionFile;
  // Called at most once, with a non-empty name.
  std::function<TerminfoFound(const std::string& term)> lookUpTerm;
};

struct ConsoleState {
  bool colour = false;
  bool trace = false;
  ColourLevel level = ColourLevel::none;
  // The trace messages in order, without the "COLOR_DEBUG: " lead-in and
  // the line feed; gathered whether or not tracing is on.
  std::vector<std::string> messages;

  bool colouring() const { return colour && level != ColourLevel::none; }
};

ConsoleState decideConsoleState(const ColourInputs& inputs);

// "COLOR_DEBUG: " message "\n".
std::string traceLine(std::string_view message);

}  // namespace morvik::console
