// Running one command through runCmd, as the driver does, for its text, or
// through runCmdHere on the calling thread.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "queue/rendezvous.h"
#include "runner/run_cmd.h"

namespace morvik::test {

// Runs runCmd on its own thread and returns the one text it sends.
inline std::string runText(const std::string& cmds, const std::vector<std::string>& args = {}) {
  queue::Rendezvous<std::string> queue;
  std::thread task([&] { runner::runCmd(queue, cmds, args); });
  std::optional<std::string> text = queue.receive();
  task.join();
  if (!text) throw std::runtime_error("runCmd sent nothing");
  return *text;
}

// Runs runCmdHere on this thread, never called off, and returns its text.
inline std::string runTextHere(const std::string& cmds, const std::vector<std::string>& args = {}) {
  queue::Rendezvous<std::string> queue;
  std::optional<std::string> text = runner::runCmdHere(queue, cmds, args, [] { return false; });
  if (!text) throw std::runtime_error("runCmdHere gave nothing");
  return *text;
}

}  // namespace morvik::test
