// Times gunzipAtMost on a 64 MiB gzip body and `gzip -dc FILE >/dev/null`
// on the same bytes, in the same run, and prints both speeds and their ratio.
//
// The body is made here with zlib at the default level from text that looks
// like a log of JSON records with random tokens, so it compresses about as
// well as a real answer. gunzipAtMost (limited to the plain size) decodes
// from memory into a string (output allocation included); gzip reads the
// file from the page cache, written just before. Each side runs RUNS times
// (default 5) and its best time counts.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "http/gzip.h"

extern char** environ;

namespace {

constexpr std::size_t kBodyBytes = 64u << 20;

// Deterministic text: JSON records with random tokens and numbers.
class TextMaker {
 public:
  std::string next(std::size_t bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    static constexpr const char* kCountries[] = {"CH", "DE", "FR", "IT", "AT", "NL", "SE", "US"};
    std::string s;
    s.reserve(bytes + 256);
    char line[256];
    while (s.size() < bytes) {
      char token[33];
      for (int i = 0; i < 32; ++i) token[i] = kAlphabet[random() % 64];
      token[32] = '\0';
      int n = std::snprintf(line, sizeof line,
                            "{\"seq\":%llu,\"ip\":\"198.51.%u.%u\",\"country_code\":\"%s\",\"token\":\"%s\"}\n",
                            static_cast<unsigned long long>(seq_++), static_cast<unsigned>(random() % 256),
                            static_cast<unsigned>(random() % 256), kCountries[random() % 8], token);
      s.append(line, static_cast<std::size_t>(n));
    }
    return s;
  }

 private:
  std::uint64_t random() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  std::uint64_t state_ = 0x9e3779b97f4a7c15ull;
  std::uint64_t seq_ = 0;
};

// A gzip member of at least kBodyBytes, and how many bytes it decodes to.
std::string makeBody(std::size_t& plainBytes) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::exit(1);
  TextMaker maker;
  std::string out(kBodyBytes + (1u << 20), '\0');
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  plainBytes = 0;
  while (z.total_out < kBodyBytes) {
    std::string text = maker.next(1u << 20);
    plainBytes += text.size();
    z.next_in = reinterpret_cast<Bytef*>(text.data());
    z.avail_in = static_cast<uInt>(text.size());
    if (deflate(&z, Z_NO_FLUSH) != Z_OK || z.avail_in != 0) std::exit(1);
  }
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::exit(1);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double timeGunzip(const std::string& body, std::size_t plainBytes) {
  auto start = std::chrono::steady_clock::now();
  std::string out;
  bool ok = morvik::http::gunzipAtMost(body, out, plainBytes) == morvik::http::GunzipStatus::ok;
  double t = seconds(start);
  if (!ok || out.size() != plainBytes) {
    std::printf("gunzip failed\n");
    std::exit(1);
  }
  return t;
}

double timeGzipCommand(const std::string& path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  char arg0[] = "gzip";
  char arg1[] = "-dc";
  std::string file = path;
  char* argv[] = {arg0, arg1, file.data(), nullptr};
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "gzip", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    std::printf("cannot start gzip: %s\n", std::strerror(rc));
    std::exit(1);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      std::printf("cannot wait for gzip: %s\n", std::strerror(errno));
      std::exit(1);
    }
  }
  double t = seconds(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::printf("gzip -dc failed\n");
    std::exit(1);
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  if (runs < 1) runs = 1;

  std::size_t plainBytes = 0;
  std::string body = makeBody(plainBytes);

  char dir[] = "/tmp/morvik-bench-gzip-XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  std::string path = std::string(dir) + "/body.gz";
  {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return 1;
    std::size_t done = 0;
    while (done < body.size()) {
      ssize_t n = write(fd, body.data() + done, body.size() - done);
      if (n <= 0) return 1;
      done += static_cast<std::size_t>(n);
    }
    close(fd);
  }

  double best = 1e9;
  double bestGzip = 1e9;
  for (int i = 0; i < runs; ++i) {
    double t = timeGunzip(body, plainBytes);
    if (t < best) best = t;
    double g = timeGzipCommand(path);
    if (g < bestGzip) bestGzip = g;
  }
  unlink(path.c_str());
  rmdir(dir);

  double mib = static_cast<double>(body.size()) / (1 << 20);
  double plainMib = static_cast<double>(plainBytes) / (1 << 20);
  std::printf("body: %.1f MiB gzip, %.1f MiB decoded; best of %d runs\n", mib, plainMib, runs);
  std::printf("gunzip:     %.3f s  %7.1f MiB/s of body\n", best, mib / best);
  std::printf("gzip -dc:   %.3f s  %7.1f MiB/s of body\n", bestGzip, mib / bestGzip);
  std::printf("gunzip speed is %.0f%% of gzip -dc\n", 100.0 * bestGzip / best);
  return 0;
}
