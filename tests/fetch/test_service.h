// Test support for the fetch tests: the test CA made
// once per test process (and trusted through SSL_CERT_FILE before the HTTPS
// client is first used), and the local TLS test service run as a child
// process with scripted routes.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace morvik::test {

// The directory of certificates made by make_certs.sh for this process.
const std::string& certsDir();

class LocalService {
 public:
  // Starts the service with routes ("PATH=ANSWER"), the given leaf
  // certificate and further options, and waits for its "listening PORT"
  // line.
  explicit LocalService(const std::vector<std::string>& routes, const std::string& leaf = "localhost",
                        const std::vector<std::string>& options = {});
  ~LocalService();
  LocalService(const LocalService&) = delete;
  LocalService& operator=(const LocalService&) = delete;

  int port() const { return port_; }
  // "https://localhost:PORT" followed by path.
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
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace morvik::test
