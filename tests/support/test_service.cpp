/*
 * Makes one set of certificates per process, then runs the service as a child for each
 * TestService. The constructor hands the child its certificates, log path and routes as arguments,
 * and learns the port from a line the child prints. What the service did afterwards is read from
 * its log file, afresh on each call, so a later call can report more than an earlier one.
 */
#include "support/test_service.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <thread>

#ifndef MORVIK_TEST_SERVICE
#error "MORVIK_TEST_SERVICE must give the path of the TLS test service"
#endif
#ifndef MORVIK_MAKE_CERTS
#error "MORVIK_MAKE_CERTS must give the path of the certificate maker"
#endif

namespace morvik::test {

namespace {

// Either path is set and error is empty, or the script failed: then error holds its output, path
// stays empty and SSL_CERT_FILE is left as it was.
struct Certificates {
  Certificates() {
    RunOptions make;
    make.args = {MORVIK_MAKE_CERTS, dir / "certs"};
    make.env = {"PATH=/usr/bin:/bin"};
    const RunResult made = runProgram("/bin/sh", make);
    if (!made.exited || made.status != 0) {
      error = "make_certs.sh failed: " + made.out + made.err + made.spawnError;
      return;
    }
    path = dir / "certs";
    ::setenv("SSL_CERT_FILE", (path + "/ca.pem").c_str(), 1);
  }

  TempDir dir;
  std::string path;
  std::string error;
};

// The static keeps the directory until the process exits, so every service can share it.
const Certificates& certificates() {
  static const Certificates made;
  return made;
}

// Makes the certificates before any test runs. Not fatal: a fatal failure
// here would have every test reported as skipped, not failed.
class CertsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { EXPECT_EQ(certificates().error, ""); }
};

// Registered during static initialization, before the tests run; googletest owns and deletes the
// object.
[[maybe_unused]] ::testing::Environment* const gCerts = ::testing::AddGlobalTestEnvironment(new CertsEnvironment);

}  // namespace

const std::string& certsDir() { return certificates().path; }

TestService::TestService(const std::vector<std::string>& routes, const std::string& leaf,
                         const std::vector<std::string>& options, int port)
    : log_(dir_ / "service.log") {
  std::vector<std::string> args = {"--certs", certsDir(), "--leaf", leaf, "--log", log_};
  if (port != 0) args.insert(args.end(), {"--port", std::to_string(port)});
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), routes.begin(), routes.end());

  // A fixed port may still be held for a moment by a process that has just
  // ended: a service that cannot bind it says so in one line (the port's
  // line of testbed/service/port_texts.h) and is started again.
  const int attempts = port != 0 ? 50 : 1;
  // On a fixed port, 50 starts with 49 pauses of 100 ms: about 4.9 s, plus what the starts
  // themselves take.
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    process_ = std::make_unique<Background>(MORVIK_TEST_SERVICE, args, currentEnv());
    if (!process_->started()) {
      error_ = "the test service did not start";
      break;
    }
    const std::optional<std::string> line = process_->readLine(30);
    if (line && line->rfind("listening ", 0) == 0) {
      // Skips the 10 characters of "listening ", so "listening 8443" gives 8443.
      port_ = std::atoi(line->c_str() + 10);
      if (port == 0 || port_ == port) {
        error_.clear();
        return;
      }
    }
    // No line at all also leads to another start on a fixed port, but with the general message.
    const bool taken = line && line->rfind("port ", 0) == 0;
    error_ = taken ? *line : "the test service did not report its port: " + line.value_or("(nothing)");
    if (line && !taken) break;  // it answered something else: no point in trying again
    process_.reset();
  }
  // A reported port that was not the one asked for may still be stored here.
  port_ = 0;
  // Not fatal: the constructor returns normally, and callers can look at error().
  ADD_FAILURE() << error_;
}

std::string TestService::url(std::string_view path, std::string_view host) const {
  return "https://" + std::string(host) + ":" + std::to_string(port_) + std::string(path);
}

std::vector<std::string> TestService::logLines() const {
  std::istringstream in(readFile(log_));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

int TestService::connections() const {
  int n = 0;
  for (const std::string& line : logLines()) n += line.rfind("connection ", 0) == 0 ? 1 : 0;
  return n;
}

// At most 500 pauses of 10 ms, about 5 s; the count returned may still be below n.
int TestService::connectionsOnceAtLeast(int n) const {
  int seen = connections();
  for (int i = 0; seen < n && i < 500; ++i) {
    ::usleep(10'000);
    seen = connections();
  }
  return seen;
}

std::vector<std::string> TestService::requests() const {
  std::vector<std::string> paths;
  for (const std::string& line : logLines()) {
    // "request /json/" gives "/json/": the prefix is 8 characters long.
    if (line.rfind("request ", 0) == 0) paths.push_back(line.substr(8));
  }
  return paths;
}

}  // namespace morvik::test
