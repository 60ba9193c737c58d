// The local TLS test service on the loopback port that the loopback build of
// the tool has built in, with raw answers for the address route "/" and the
// location route "/json/". The tool trusts the test CA through
// SSL_CERT_FILE.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/sandbox.h"
#include "support/test_service.h"

#ifndef MORVIK_LOOPBACK_PORT
#error "MORVIK_LOOPBACK_PORT must give the port the loopback tool asks"
#endif

namespace e2e {

// A whole raw HTTP answer with Content-Length and "Connection: close";
// contentType empty leaves the header out.
std::string httpAnswer(std::string_view contentType, std::string_view body, int status = 200,
                       std::string_view reason = "OK");

struct Route {
  std::string path;        // "/" or "/json/"
  std::string answer;      // the raw answer, or empty with closeOnly
  bool closeOnly = false;  // read the request, then close without answering
  bool silent = false;     // read the request, then never answer
};

class LoopbackService {
 public:
  LoopbackService(const Sandbox& sandbox, const std::vector<Route>& routes);

  // Empty when the service is up; else what went wrong.
  const std::string& error() const { return service_.error(); }
  // What the tool needs in its environment to trust the service.
  std::vector<std::string> toolEnv() const;
  // Paths of the requests read so far, in order.
  std::vector<std::string> requests() const { return service_.requests(); }

 private:
  morvik::test::TestService service_;
};

}  // namespace e2e
