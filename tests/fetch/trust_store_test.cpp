// Which certificates the client trusts, each case in a fresh process with
// its own environment: the CA file named by SSL_CERT_FILE, a hashed
// directory named by SSL_CERT_DIR, and the system store alone, which does
// not know the test CA.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/test_service.h"

namespace morvik::probes {
namespace {

using test::TestService;
using test::TempDir;

// Runs fetch_once url with the environment env (plus PATH); returns stdout.
std::string fetchInChild(const std::string& url, std::vector<std::string> env) {
  env.push_back(std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
  test::RunOptions options;
  options.args = {url};
  options.env = std::move(env);
  const test::RunResult run = test::runProgram(MORVIK_FETCH_ONCE, options);
  EXPECT_EQ(run.spawnError, "");
  EXPECT_TRUE(run.exited && run.status == 0) << "status " << run.status << ", signal " << run.signal;
  return run.out;
}

class TrustedCertificates : public ::testing::Test {
 protected:
  TempDir dir_;
  TestService service_{{"/=file:" + dir_.write("ok.raw",
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 10\r\n\r\n192.0.2.7\n")}};
  const std::string ca_ = test::certsDir() + "/ca.pem";
};

TEST_F(TrustedCertificates, CertFileVariableIsHonoured) {
  EXPECT_EQ(fetchInChild(service_.url("/"), {"SSL_CERT_FILE=" + ca_}), "192.0.2.7\n");
}

TEST_F(TrustedCertificates, CertDirVariableIsHonoured) {
  TempDir hashed;
  const std::string command = "cp '" + ca_ + "' '" + hashed.path() + "/'$(openssl x509 -hash -noout -in '" + ca_ +
                              "').0";
  test::RunOptions copy;
  copy.args = {"-c", command};
  copy.env = test::currentEnv();
  const test::RunResult copied = test::runProgram("/bin/sh", copy);
  ASSERT_TRUE(copied.exited && copied.status == 0) << copied.err;
  EXPECT_EQ(fetchInChild(service_.url("/"), {"SSL_CERT_DIR=" + hashed.path()}), "192.0.2.7\n");
}

TEST_F(TrustedCertificates, SystemStoreDoesNotTrustTheTestCa) {
  EXPECT_EQ(fetchInChild(service_.url("/"), {}),
            "ERR: tls: failed to verify certificate: unable to get local issuer certificate\n");
}

}  // namespace
}  // namespace morvik::probes
