// The end-to-end tests ask the fixed loopback port, which a demo, a benchmark
// or the tests of another build tree may be using: before any test runs, this
// process takes the port's lock (support/port_lock.h) for as long as it runs,
// and stops with the one line that says why when it cannot have it, or when
// a program outside these runs holds the port.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "support/loopback_service.h"
#include "support/port_lock.h"

namespace e2e {
namespace {

class PortGuard : public ::testing::Environment {
 public:
  void SetUp() override {
    lock_ = std::make_unique<morvik::test::PortLock>(MORVIK_LOOPBACK_PORT);
    std::string error = lock_->error();
    if (error.empty()) error = morvik::test::portTaken(MORVIK_LOOPBACK_PORT);
    if (error.empty()) return;
    // Not a test failure: every test would then run against the port and
    // fail for the same reason. The process ends with the line instead,
    // through exit, so that the temporary folders of the other set-ups
    // (the certificates) are removed.
    std::fflush(stdout);
    morvik::test::printLine(error);
    std::exit(1);
  }

 private:
  std::unique_ptr<morvik::test::PortLock> lock_;
};

[[maybe_unused]] ::testing::Environment* const gPortGuard = ::testing::AddGlobalTestEnvironment(new PortGuard);

}  // namespace
}  // namespace e2e
