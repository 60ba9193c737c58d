// Which certificates the client trusts, each case in a fresh process with
// its own environment: the CA file named by SSL_CERT_FILE, a hashed
// directory named by SSL_CERT_DIR, and the system store alone, which does
// not know the test CA.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "test_service.h"

extern char** environ;

namespace morvik::probes {
namespace {

using test::LocalService;
using test::TempDir;

// Runs fetch_once url with the environment env (plus PATH); returns stdout.
std::string fetchInChild(const std::string& url, std::vector<std::string> env) {
  env.push_back(std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = MORVIK_FETCH_ONCE;
  std::string arg = url;
  char* argv[] = {program.data(), arg.data(), nullptr};

  int out[2];
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  EXPECT_EQ(rc, 0);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  return text;
}

class TrustedCertificates : public ::testing::Test {
 protected:
  TempDir dir_;
  LocalService service_{{"/=file:" + dir_.write("ok.raw",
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
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(fetchInChild(service_.url("/"), {"SSL_CERT_DIR=" + hashed.path()}), "192.0.2.7\n");
}

TEST_F(TrustedCertificates, SystemStoreDoesNotTrustTheTestCa) {
  EXPECT_EQ(fetchInChild(service_.url("/"), {}),
            "ERR: tls: failed to verify certificate: unable to get local issuer certificate\n");
}

}  // namespace
}  // namespace morvik::probes
