// The local TLS test service, run as a child process with scripted routes,
// and the certificates it serves: made once per test process by
// make_certs.sh, with their CA trusted through SSL_CERT_FILE before any test
// runs (the HTTPS client reads it when it is first used).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace morvik::test {

// The directory of the certificates made for this process.
const std::string& certsDir();

class TestService {
 public:
  // Starts the service with routes ("PATH=ANSWER", as the service reads
  // them), the given leaf certificate and further options, and waits for its
  // "listening PORT" line. A port other than 0 is bound exactly; while
  // another process still holds it, the start is tried again for a few
  // seconds. A service that does not start is a test failure.
  explicit TestService(const std::vector<std::string>& routes, const std::string& leaf = "localhost",
                       const std::vector<std::string>& options = {}, int port = 0);
  TestService(const TestService&) = delete;
  TestService& operator=(const TestService&) = delete;

  // Empty when the service is up; else what went wrong.
  const std::string& error() const { return error_; }
  int port() const { return port_; }
  // "https://HOST:PORT" followed by path.
  std::string url(std::string_view path, std::string_view host = "localhost") const;
  // Connections accepted so far, as counted by the service's log.
  int connections() const;
  // The same, after waiting (at most a few seconds) until at least n are
  // logged: a client that gave up before the service got round to accepting
  // has already left its connection in the listen queue.
  int connectionsOnceAtLeast(int n) const;
  // Paths of the requests read so far, in order.
  std::vector<std::string> requests() const;

 private:
  std::vector<std::string> logLines() const;

  TempDir dir_;
  std::string log_;
  std::string error_;
  std::unique_ptr<Background> process_;
  int port_ = 0;
};

}  // namespace morvik::test
