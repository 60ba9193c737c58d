#include "loopback_service.h"

#include <chrono>
#include <thread>

#ifndef MORVIK_TEST_SERVICE
#error "MORVIK_TEST_SERVICE must give the path of the TLS test service"
#endif
#ifndef MORVIK_MAKE_CERTS
#error "MORVIK_MAKE_CERTS must give the path of the certificate maker"
#endif

namespace e2e {

std::string httpAnswer(std::string_view contentType, std::string_view body, int status, std::string_view reason) {
  std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  if (!contentType.empty()) answer += "Content-Type: " + std::string(contentType) + "\r\n";
  answer += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  answer += "Connection: close\r\n\r\n";
  answer += body;
  return answer;
}

LoopbackService::LoopbackService(const Sandbox& sandbox, const std::vector<Route>& routes)
    : certs_(sandbox.root() + "/certs") {
  RunOptions make;
  make.args = {MORVIK_MAKE_CERTS, certs_};
  make.env = {"PATH=/usr/bin:/bin"};
  const RunResult made = runProgram("/bin/sh", make);
  if (!made.exited || made.status != 0) {
    error_ = "make_certs failed: " + made.err + made.spawnError;
    return;
  }

  std::vector<std::string> args{"--certs", certs_, "--port", std::to_string(MORVIK_LOOPBACK_PORT), "--log",
                                sandbox.root() + "/service.log"};
  int n = 0;
  for (const Route& route : routes) {
    if (route.closeOnly) {
      args.push_back(route.path + "=close");
      continue;
    }
    const std::string file = "answer" + std::to_string(n++) + ".raw";
    sandbox.write(file, route.answer);
    args.push_back(route.path + "=file:" + sandbox.root() + "/" + file);
  }
  // The port is fixed, and CTest keeps the tests that use it apart; a
  // process outside this test run (a demo, a benchmark) may still hold it
  // for a moment, so a service that cannot bind is started again for a few
  // seconds before the test gives up.
  const std::string ready = "listening " + std::to_string(MORVIK_LOOPBACK_PORT);
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    service_ = std::make_unique<Background>(MORVIK_TEST_SERVICE, args, std::vector<std::string>{"PATH=/usr/bin:/bin"});
    if (!service_->started()) {
      error_ = "the test service did not start";
      return;
    }
    const auto line = service_->readLine(30);
    if (line == ready) {
      error_.clear();
      return;
    }
    error_ = "the test service did not report its port: " + line.value_or("(nothing)");
    if (line) return;  // it answered something else: no point in retrying
    service_.reset();
  }
}

std::vector<std::string> LoopbackService::toolEnv() const { return {"SSL_CERT_FILE=" + certs_ + "/ca.pem"}; }

}  // namespace e2e
