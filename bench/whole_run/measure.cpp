// measure -o FILE COMMAND [ARG...]: runs COMMAND (found on PATH) with the
// runner's own descriptors and environment, waits for it, and writes one
// line "WALL_US MAXRSS_KIB STATUS" to FILE: the wall time from just before
// the spawn to the end of the wait (monotonic clock, microseconds), the
// peak resident set of the largest process in the command's tree that was
// waited for (getrusage RUSAGE_CHILDREN), and its exit status (128 + signal
// number for a signal). The runner itself starts no other child.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 4 || std::strcmp(argv[1], "-o") != 0) {
    std::fprintf(stderr, "usage: %s -o FILE COMMAND [ARG...]\n", argv[0]);
    return 2;
  }
  timespec start{}, end{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[3], nullptr, nullptr, argv + 3, environ);
  if (rc != 0) {
    std::fprintf(stderr, "measure: %s: %s\n", argv[3], std::strerror(rc));
    return 127;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      std::perror("measure: waitpid");
      return 1;
    }
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);

  long long wall_us = (end.tv_sec - start.tv_sec) * 1000000LL + (end.tv_nsec - start.tv_nsec) / 1000;
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::FILE* out = std::fopen(argv[2], "we");
  if (out == nullptr) {
    std::perror("measure: output file");
    return 1;
  }
  std::fprintf(out, "%lld %ld %d\n", wall_us, usage.ru_maxrss, code);
  return std::fclose(out) == 0 ? 0 : 1;
}
