// Running one command through runCmd, as the driver does, for its text.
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

}  // namespace morvik::test
