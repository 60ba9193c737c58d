// The command runner. runCmd is its one operation; the other headers of this
// folder are its pieces, offered for their tests. Every failure becomes the
// runner's error text; nothing throws out of runCmd.
//
// runCmd: runs one outside command to its end and sends exactly one text on
// retChan: the command's combined standard output and standard error for
// exit status 0 or 1, else the runner's error text (the failure's message in
// the console's error style, then a line feed).
#pragma once

#include <string>
#include <vector>

#include "queue/rendezvous.h"

namespace morvik::runner {

void runCmd(queue::Rendezvous<std::string>& retChan, const std::string& cmds, const std::vector<std::string>& args);

}  // namespace morvik::runner
