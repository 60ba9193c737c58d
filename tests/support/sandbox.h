// A throw-away directory for one run of the tool: bin/ is the tool's whole
// PATH (the client simulator and a uname stand-in are linked or written
// there), state/ is the simulator's state directory with its call log, and
// the directory itself is the home directory that the client needs.
#pragma once

#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace e2e {

using morvik::test::Background;
using morvik::test::findOnPath;
using morvik::test::PipeSignal;
using morvik::test::RunOptions;
using morvik::test::runProgram;
using morvik::test::RunResult;

// What the uname stand-in prints for "uname -a".
inline constexpr char kFakeUname[] = "Linux testbox 6.1.0-test #1 SMP PREEMPT_DYNAMIC x86_64 GNU/Linux\n";

class Sandbox {
 public:
  Sandbox();  // a fresh temporary directory, removed with everything inside

  bool ok() const { return !root().empty(); }
  const std::string& root() const { return dir_.path(); }
  std::string bin() const { return dir_ / "bin"; }
  std::string state() const { return dir_ / "state"; }

  void installClient();     // bin/nordvpn: the simulator
  void installFakeUname();  // bin/uname: prints kFakeUname
  void installRealUname();  // bin/uname: the system's uname

  // Writes a simulator state or switch file (see the simulator's header).
  void set(const std::string& name, const std::string& content) const;
  void remove(const std::string& name) const;
  void write(const std::string& relativePath, const std::string& content, unsigned mode = 0644) const;

  // The simulator's call log, one entry per call.
  std::vector<std::string> calls() const;

  // The tool's environment: PATH=bin, NORDVPN_SIM_DIR=state, HOME=root
  // (unless leaveOutHome was called), then extra.
  std::vector<std::string> env(const std::vector<std::string>& extra) const;
  void leaveOutHome() { home_ = false; }

 private:
  morvik::test::TempDir dir_;
  bool home_ = true;
};

}  // namespace e2e
