// Test helper: the local TLS test service in a temporary directory, with
// its certificates made there and one scripted raw answer per path. Trusts
// the test CA for this process (SSL_CERT_FILE) before any HTTPS use.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace morvik::location_test {

class LocalService {
 public:
  // answers: request path and the whole raw HTTP answer sent for it.
  explicit LocalService(const std::vector<std::pair<std::string, std::string>>& answers);
  ~LocalService();
  LocalService(const LocalService&) = delete;
  LocalService& operator=(const LocalService&) = delete;

  // Empty when the service is up; else what went wrong.
  const std::string& error() const { return error_; }
  // https://127.0.0.1:PORT + path
  std::string url(const std::string& path) const;

 private:
  test::TempDir dir_;
  std::string error_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace morvik::location_test
