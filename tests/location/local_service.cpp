/*
 * Makes certificates and then starts a TLS service as child processes, and takes the port for
 * url() from the service's first output line. The constructor works in a fixed order:
 * certificates, SSL_CERT_FILE, answer files, service. A step that fails puts its text in error_
 * and returns early, which leaves port_ at 0. The destructor ends the service and waits for it, so
 * no zombie stays behind.
 */
#include "local_service.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#ifndef MORVIK_TEST_SERVICE
#error "MORVIK_TEST_SERVICE must give the path of the TLS test service"
#endif
#ifndef MORVIK_MAKE_CERTS
#error "MORVIK_MAKE_CERTS must give the path of the certificate maker"
#endif

extern char** environ;

namespace morvik::location_test {

namespace {

// Runs argv with stdout on outFd (or inherited when -1); returns the pid.
pid_t spawn(const std::vector<std::string>& args, int outFd) {
  // The pointers lead into the strings of args, which must stay unchanged until posix_spawn
  // returns.
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy on stdout lacks the close-on-exec flag that pipe2 set, so it alone survives in the
  // service.
  if (outFd >= 0) posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

bool waitExitedZero(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

LocalService::LocalService(const std::vector<std::pair<std::string, std::string>>& answers) {
  const pid_t maker = spawn({"/bin/sh", MORVIK_MAKE_CERTS, dir_ / "certs"}, -1);
  if (maker < 0 || !waitExitedZero(maker)) {
    error_ = "make_certs.sh failed";
    return;
  }
  setenv("SSL_CERT_FILE", (dir_ / "certs/ca.pem").c_str(), 1);

  std::vector<std::string> args{MORVIK_TEST_SERVICE, "--certs", dir_ / "certs"};
  int n = 0;
  for (const auto& [path, answer] : answers) {
    const std::string file = dir_.write("answer" + std::to_string(n++) + ".raw", answer);
    args.push_back(path + "=file:" + file);
  }

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error_ = "pipe2 failed";
    return;
  }
  pid_ = spawn(args, fds[1]);
  // With this end still open, the read below would never see end of file if the service died
  // silently.
  close(fds[1]);
  std::string line;
  char c = 0;
  while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  close(fds[0]);
  if (pid_ < 0 || line.rfind("listening ", 0) != 0) {
    error_ = "the test service did not start: '" + line + "'";
    return;
  }
  // "listening " is ten characters, so "listening 8443" gives 8443.
  port_ = std::stoi(line.substr(10));
}

LocalService::~LocalService() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitExitedZero(pid_);
  }
}

std::string LocalService::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace morvik::location_test
