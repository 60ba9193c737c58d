// One run at a time on a fixed loopback port, whoever runs it: the demo, the
// end-to-end tests and the benchmarks of every build tree and every user of
// this machine. A run that uses the port first takes an exclusive flock on
// the port's lock file, MORVIK_LOCK_DIR (else /tmp) / morvik-port-PORT.lock,
// and keeps it until it ends; the kernel lets it go however the run ends. A
// run that finds it taken says once what it waits for and waits at most
// MORVIK_PORT_WAIT seconds (120 unless set). The file is opened for reading
// only, so a file made by root serves a user too, and it is never removed
// (removing it would let two runs lock two different files).
// testbed/service/demo-services.sh takes the same lock with flock(1) and prints the
// same lines; tests/e2e/port_lock_test.sh holds the two to the same bytes.
#pragma once

#include <string>

#include "common/unique_fd.h"
#include "service/port_texts.h"

namespace morvik::test {

class PortLock {
 public:
  // Takes the lock of port, waiting for it as said above.
  explicit PortLock(int port);

  bool held() const { return fd_.valid(); }
  // Empty while held; else the one line that says why not.
  const std::string& error() const { return error_; }

 private:
  common::UniqueFd fd_;
  std::string error_;
};

// Writes text and a newline to standard output in one write.
void printLine(const std::string& text);

// Empty when nothing holds port on 127.0.0.1 (a bind succeeds); else the
// line of portTakenText, or what else went wrong.
std::string portTaken(int port);

}  // namespace morvik::test
