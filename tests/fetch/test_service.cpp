/*
 * Gives the fetch tests their certificates and an HTTPS server to talk to. A global test
 * environment runs the certificate script once and exports the CA; each LocalService then starts a
 * child process with those certificates and learns its port from a pipe. After that the child's
 * log file is the one source for connections and requests, read afresh on each query, so the
 * answers can grow while the service runs.
 */
#include "test_service.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

extern char** environ;

namespace morvik::test {

namespace {

// Makes the certificates once and trusts the test CA, before any test runs
// (the HTTPS client reads SSL_CERT_FILE when it is first used).
class CertsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<TempDir>();
    const std::string log = dir_->path() + "/make_certs.log";
    const std::string command =
        std::string("'") + MORVIK_MAKE_CERTS + "' '" + dir_->path() + "/certs' >'" + log + "' 2>&1";
    const int status = std::system(command.c_str());
    // A failed script ends SetUp here, before path_ and SSL_CERT_FILE are set.
    ASSERT_EQ(status, 0) << "make_certs.sh failed:\n" << readFile(log);
    path_ = dir_->path() + "/certs";
    ::setenv("SSL_CERT_FILE", (path_ + "/ca.pem").c_str(), 1);
  }
  void TearDown() override { dir_.reset(); }

  const std::string& path() const { return path_; }

 private:
  std::unique_ptr<TempDir> dir_;
  std::string path_;
};

// Registered during static initialisation, ahead of RUN_ALL_TESTS. GoogleTest owns the object and
// deletes it, so this pointer must not be deleted.
CertsEnvironment* const gCerts =
    static_cast<CertsEnvironment*>(::testing::AddGlobalTestEnvironment(new CertsEnvironment));

}  // namespace

const std::string& certsDir() { return gCerts->path(); }

LocalService::LocalService(const std::vector<std::string>& routes, const std::string& leaf,
                           const std::vector<std::string>& options) {
  log_ = dir_.path() + "/service.log";
  std::vector<std::string> args = {MORVIK_TEST_SERVICE, "--certs", certsDir(), "--leaf", leaf, "--log", log_};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), routes.begin(), routes.end());
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change between here and the spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2 failed";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate on descriptor 1 loses the close-on-exec flag, so the child keeps just that copy
  // of the pipe.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    pid_ = -1;
    ::close(out[0]);
    ADD_FAILURE() << "cannot start " << argv[0];
    return;
  }

  // Read "listening PORT\n", waiting at most 10 s in all.
  std::string line;
  char c = 0;
  pollfd p{out[0], POLLIN, 0};
  // If the child dies early, read returns 0 at end of file, the loop ends and the prefix check
  // below reports it.
  while (line.find('\n') == std::string::npos && ::poll(&p, 1, 10'000) > 0 && ::read(out[0], &c, 1) == 1) {
    line.push_back(c);
  }
  ::close(out[0]);
  if (line.rfind("listening ", 0) != 0) {
    ADD_FAILURE() << "the service did not start: '" << line << "'";
    return;
  }
  // Skips the ten characters of "listening ", so "listening 40123" gives 40123.
  port_ = std::atoi(line.c_str() + 10);
}

LocalService::~LocalService() {
  // pid_ is -1 when nothing was started, and kill with -1 would signal every process it may reach.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

std::string LocalService::url(std::string_view path, std::string_view host) const {
  return "https://" + std::string(host) + ":" + std::to_string(port_) + std::string(path);
}

std::vector<std::string> LocalService::logLines() const {
  std::istringstream in(readFile(log_));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

int LocalService::connections() const {
  int n = 0;
  for (const std::string& line : logLines()) n += line.rfind("connection ", 0) == 0 ? 1 : 0;
  return n;
}

int LocalService::connectionsOnceAtLeast(int n) const {
  int seen = connections();
  // 500 rounds of 10 ms bound the wait at about 5 s; the count is returned even if it is still
  // below n.
  for (int i = 0; seen < n && i < 500; ++i) {
    ::usleep(10'000);
    seen = connections();
  }
  return seen;
}

std::vector<std::string> LocalService::requests() const {
  std::vector<std::string> paths;
  for (const std::string& line : logLines()) {
    // "request " is eight characters long, so "request /json/" yields "/json/".
    if (line.rfind("request ", 0) == 0) paths.push_back(line.substr(8));
  }
  return paths;
}

}  // namespace morvik::test
