// Running the built tool in a sandbox beside the loopback service, and the
// two colour settings that every byte-for-byte case is checked under.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "support/expected.h"
#include "support/loopback_service.h"
#include "support/sandbox.h"

#ifndef MORVIK_TOOL
#error "MORVIK_TOOL must give the path of the tool under test"
#endif
#ifndef MORVIK_TOOLCHAIN_TOKEN
#error "MORVIK_TOOLCHAIN_TOKEN must give the tool's toolchain token"
#endif

namespace e2e {

struct ColourMode {
  const char* name;
  std::vector<std::string> env;
  bool colour;
};

inline void PrintTo(const ColourMode& mode, std::ostream* os) { *os << mode.name; }

inline const std::vector<ColourMode>& colourModes() {
  static const std::vector<ColourMode> modes{
      {"Colour", {"TERM=xterm-256color"}, true},
      {"NoColour", {"NO_COLOR=1", "TERM=xterm-256color"}, false},
  };
  return modes;
}

inline RunResult runTool(const Sandbox& sandbox, const LoopbackService& service,
                         const std::vector<std::string>& extraEnv, RunOptions options = {}) {
  std::vector<std::string> env = service.toolEnv();
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  options.env = sandbox.env(env);
  return runProgram(MORVIK_TOOL, options);
}

// Banner and system line, as every run starts.
inline Expected startOfRun(bool colour, const std::string& unameText = kFakeUname) {
  Expected expected(colour);
  expected.styledLine(Style::notice, "morvik 1.0");
  expected.styled(Style::notice, std::string(MORVIK_TOOLCHAIN_TOKEN) + " " + unameText);
  return expected;
}

}  // namespace e2e
