// Gathering a large output through runCmd, beside the same bytes moved by a
// plain pipeline that keeps nothing.
//
//   morvik_bench_runner SIZE_MIB [RUNS]
//
// Each run times `head -c N /dev/zero` through runCmd (the output is held in
// one string and then dropped) and `sh -c 'head -c N /dev/zero | cat
// >/dev/null'` through runCmd as well, so both carry the same start and wait
// costs. A third line shows a bare read loop in this process that keeps
// nothing (one reused buffer): what any reader here can reach before it
// stores a byte. The best of RUNS counts. The peak resident size of this process
// (VmHWM) is read at the end; use a fresh process per size, as run.sh does,
// so one size's peak does not hide another's.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "queue/rendezvous.h"
#include "runner/run_cmd.h"

namespace {

std::string run(const std::string& cmds, const std::vector<std::string>& args, double& seconds) {
  morvik::queue::Rendezvous<std::string> queue;
  const auto start = std::chrono::steady_clock::now();
  std::thread task([&] { morvik::runner::runCmd(queue, cmds, args); });
  std::string text = queue.receive().value_or("");
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  task.join();
  return text;
}

extern "C" char** environ;

// `head -c n /dev/zero` into a pipe that we read and forget.
double bareRead(const std::string& n) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
  (void)::fcntl(ends[0], F_SETPIPE_SZ, 1024 * 1024);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
  std::string head = "head", c = "-c", size = n, zero = "/dev/zero";
  char* argv[] = {head.data(), c.data(), size.data(), zero.data(), nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int err = ::posix_spawnp(&pid, "head", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  if (err == 0) {
    std::vector<char> buf(256 * 1024);
    while (::read(ends[0], buf.data(), buf.size()) > 0) {
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  ::close(ends[0]);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long peakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SIZE_MIB [RUNS]\n", argv[0]);
    return 2;
  }
  const unsigned long long mib = std::strtoull(argv[1], nullptr, 10);
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  const unsigned long long bytes = mib * 1024 * 1024;
  const std::string n = std::to_string(bytes);

  ::setenv("NO_COLOR", "1", 1);
  morvik::console::settle();
  const long baseKiB = peakKiB();

  double bestPipe = 1e30;
  double bestGather = 1e30;
  double bestBare = 1e30;
  for (int r = 0; r < runs; ++r) {
    double t = 0;
    const std::string empty = run("sh", {"-c", "head -c " + n + " /dev/zero | cat >/dev/null"}, t);
    if (!empty.empty()) {
      std::fprintf(stderr, "pipeline failed: %s", empty.c_str());
      return 1;
    }
    if (t < bestPipe) bestPipe = t;
    const std::string text = run("head", {"-c", n, "/dev/zero"}, t);
    if (text.size() != bytes) {
      std::fprintf(stderr, "gathered %zu bytes, expected %llu\n", text.size(), bytes);
      return 1;
    }
    if (t < bestGather) bestGather = t;
    t = bareRead(n);
    if (t >= 0 && t < bestBare) bestBare = t;
  }
  const long peak = peakKiB();
  const double pipeRate = static_cast<double>(mib) / bestPipe;
  const double gatherRate = static_cast<double>(mib) / bestGather;
  std::printf("size %llu MiB, best of %d\n", mib, runs);
  std::printf("  pipeline  %8.3f s  %8.0f MiB/s\n", bestPipe, pipeRate);
  const double bareRate = static_cast<double>(mib) / bestBare;
  std::printf("  bare read %8.3f s  %8.0f MiB/s  (%.0f%% of the pipeline)\n", bestBare, bareRate,
              100.0 * bareRate / pipeRate);
  std::printf("  runCmd    %8.3f s  %8.0f MiB/s  (%.0f%% of the pipeline)\n", bestGather, gatherRate,
              100.0 * gatherRate / pipeRate);
  std::printf("  peak RSS  %8ld KiB  (%.2f x the output; %ld KiB before the runs)\n", peak,
              static_cast<double>(peak) * 1024.0 / static_cast<double>(bytes), baseKiB);
  return 0;
}
