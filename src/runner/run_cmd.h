// The command runner. runCmd is its one operation; the other headers of this
// folder are its pieces, offered for their tests. Every failure becomes the
// runner's error text; nothing throws out of runCmd.
//
// runCmd: runs one outside command to its end and sends exactly one text on
// retChan: the command's combined standard output and standard error for
// exit status 0 or 1, else the runner's error text (the failure's message in
// the console's error style, then a line feed).
//
// runCmdHere: the same run on the calling thread, for a caller that would
// otherwise start an action task for it and only wait for its text on
// retChan: it returns the same text, with no hand-over between threads. The
// caller's wait can still be called off as on the queue: when giveUp() holds
// at a wake-up of retChan (Rendezvous::wake), the run returns nothing at
// once, and the rest of it (the child's output read to its end, the wait for
// the child) goes on on a task of its own, as an abandoned action task's
// would, its text dropped. canRunHere tells whether this works here: it
// needs retChan's wake-up descriptor and the kernel's pidfd (Linux 5.3);
// without them the caller keeps to runCmd on an action task.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "queue/rendezvous.h"

namespace morvik::runner {

void runCmd(queue::Rendezvous<std::string>& retChan, const std::string& cmds, const std::vector<std::string>& args);

bool canRunHere(queue::Rendezvous<std::string>& retChan);
std::optional<std::string> runCmdHere(queue::Rendezvous<std::string>& retChan, const std::string& cmds,
                                      const std::vector<std::string>& args, const std::function<bool()>& giveUp);

}  // namespace morvik::runner
