#include "support/loopback_service.h"

namespace e2e {

std::string httpAnswer(std::string_view contentType, std::string_view body, int status, std::string_view reason) {
  std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  if (!contentType.empty()) answer += "Content-Type: " + std::string(contentType) + "\r\n";
  answer += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  answer += "Connection: close\r\n\r\n";
  answer += body;
  return answer;
}

namespace {

// The service's routes; each answer is a file in the sandbox.
std::vector<std::string> routeArguments(const Sandbox& sandbox, const std::vector<Route>& routes) {
  std::vector<std::string> args;
  int n = 0;
  for (const Route& route : routes) {
    if (route.closeOnly || route.silent) {
      args.push_back(route.path + (route.silent ? "=silent" : "=close"));
      continue;
    }
    const std::string file = "answer" + std::to_string(n++) + ".raw";
    sandbox.write(file, route.answer);
    args.push_back(route.path + "=file:" + sandbox.root() + "/" + file);
  }
  return args;
}

}  // namespace

// The port is fixed, and CTest keeps the tests that use it apart.
LoopbackService::LoopbackService(const Sandbox& sandbox, const std::vector<Route>& routes)
    : service_(routeArguments(sandbox, routes), "localhost", {}, MORVIK_LOOPBACK_PORT) {}

std::vector<std::string> LoopbackService::toolEnv() const {
  return {"SSL_CERT_FILE=" + morvik::test::certsDir() + "/ca.pem"};
}

}  // namespace e2e
