// fetch_bench [ITERATIONS]: the cost of one web fetch against the local TLS
// test service.
//
//   1. Whole processes, timed alike (wall clock; user+system CPU and peak RSS
//      from wait4): our one-fetch program with three trust stores (the test
//      CA file alone; the system bundle file plus the test CA, loaded
//      eagerly; a hashed directory of the system certificates plus the test
//      CA, loaded lazily), and once more linked with the static C++ runtime,
//      beside `curl -s --cacert CA URL`.
//   2. Inside one process: the share of each step of a fetch (look-up,
//      connect, TLS handshake, request and answer).
//   3. The trust store: the cost of loading the bundle file against adding
//      the hashed directory, and whether the directory verifies every root
//      of the bundle.
#include <dirent.h>
#include <fcntl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "https/answer_reader.h"
#include "net/address_lookup.h"
#include "net/https_url.h"
#include "net/tcp_connect.h"
#include "tls/tls_connection.h"
#include "trust/trust_store.h"

// Builds everything it measures in a scratch directory: test certificates, one canned answer, a
// bundle file and a hashed directory. It then starts the TLS service on them and prints three
// groups of averages. The order matters, because the service needs the certificates and the answer
// file, the URL needs the port the service reports, and the hashed directory needs the CA file.
// Child processes are timed through runProcess and report, while fetchInSteps and the store loops
// time calls inside this process. The service is stopped and the directory removed at the end.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The double representation keeps fractions, so a step of 0.25 ms counts as 0.25 and not as 0.
double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A child that could not be started leaves these defaults in place: zero times and ok false.
struct Run {
  double wallMs = 0;
  double cpuMs = 0;
  long maxRssKiB = 0;
  bool ok = false;
};

// Runs argv with env, output to /dev/null; measures it as a whole.
Run runProcess(std::vector<std::string> argv, std::vector<std::string> env) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const auto start = Clock::now();
  Run run;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) return run;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.wallMs = msSince(start);
  run.cpuMs =
      (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  run.maxRssKiB = usage.ru_maxrss;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// Times are averaged over the runs, failed ones included, but memory is the largest peak: runs of
// 4 and 6 ms with 5120 and 6144 KiB print 5.00 ms and 6.00 MiB.
void report(const char* name, const std::vector<Run>& runs) {
  double wall = 0, cpu = 0;
  long rss = 0;
  int ok = 0;
  for (const Run& r : runs) {
    wall += r.wallMs;
    cpu += r.cpuMs;
    rss = std::max(rss, r.maxRssKiB);
    ok += r.ok ? 1 : 0;
  }
  const double n = static_cast<double>(runs.size());
  std::printf("  %-34s wall %7.2f ms  cpu %7.2f ms  peak RSS %6.2f MiB  (%d/%zu ok)\n", name, wall / n, cpu / n,
              rss / 1024.0, ok, runs.size());
}

// A file that cannot be opened yields an empty string, not an error.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Computes the number under which OpenSSL looks for a certificate in a hashed directory; main
// turns it into a file name. An unreadable file gives 0.
unsigned long subjectHash(const std::string& pemFile) {
  FILE* f = std::fopen(pemFile.c_str(), "r");
  X509* cert = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
  if (f) std::fclose(f);
  // The subject name belongs to the certificate, so the hash has to be taken before X509_free.
  const unsigned long hash = cert ? X509_NAME_hash_ex(X509_get_subject_name(cert), nullptr, nullptr, nullptr) : 0;
  X509_free(cert);
  return hash;
}

struct Service {
  pid_t pid = -1;
  // Stays 0 until the service has reported a port; main takes 0 as a failed start.
  int port = 0;
};

// Starts the service with its standard output on a pipe and blocks until the first full line
// arrives, so on success the service has already announced its port when this returns.
Service startService(const std::string& certs, const std::string& route) {
  Service service;
  int out[2];
  // Close-on-exec keeps both pipe ends out of the service; only the copy that dup2 makes as its
  // standard output survives the exec.
  if (pipe2(out, O_CLOEXEC) != 0) return service;
  std::vector<std::string> argv = {MORVIK_TEST_SERVICE, "--certs", certs, route};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn(&service.pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While this process held a write end, the read below would never see the end of the pipe, and a
  // service that died silently would block the loop forever.
  close(out[1]);
  std::string line;
  char c;
  while (line.find('\n') == std::string::npos && read(out[0], &c, 1) == 1) line.push_back(c);
  close(out[0]);
  // Ten is the length of "listening ", so "listening 40123" gives 40123. Any other line leaves the
  // port at 0.
  if (line.rfind("listening ", 0) == 0) service.port = std::atoi(line.c_str() + 10);
  return service;
}

// One fetch in this process, step by step, with a context set up like the
// client's.
struct Steps {
  // Sums over the calls of fetchInSteps, in milliseconds; main divides them by the number of
  // iterations.
  double lookup = 0, connect = 0, handshake = 0, exchange = 0;
};

bool fetchInSteps(SSL_CTX* ctx, const morvik::net::HttpsUrl& url, Steps& steps) {
  using namespace morvik::net;
  using morvik::https::Answer;
  using morvik::tls::IoStatus;
  auto t = Clock::now();
  std::string error;
  const std::vector<sockaddr_in> addresses = lookupIPv4(url.host, url.port, error);
  steps.lookup += msSince(t);
  t = Clock::now();
  morvik::common::UniqueFd fd = connectWithin(addresses, Clock::now() + std::chrono::seconds(3), error);
  steps.connect += msSince(t);
  if (!fd) return false;
  morvik::tls::TlsConnection connection(std::move(fd), ctx, url.host, {std::chrono::seconds(10)});
  t = Clock::now();
  if (connection.handshake(error) != IoStatus::ok) return false;
  steps.handshake += msSince(t);
  t = Clock::now();
  const std::string request = "GET / HTTP/1.1\r\nUser-Agent: morvik/1.0\r\nHost: " + url.host + "\r\n\r\n";
  Answer answer;
  const bool ok =
      connection.writeAll(request, error) == IoStatus::ok && morvik::https::readAnswer(connection, answer, error);
  steps.exchange += msSince(t);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const int iterations = argc > 1 ? std::atoi(argv[1]) : 50;
  const fs::path work = fs::temp_directory_path() / ("morvik-fetch-bench-" + std::to_string(getpid()));
  fs::create_directories(work);
  const std::string certs = (work / "certs").string();
  if (std::system(("'" MORVIK_MAKE_CERTS "' '" + certs + "' >/dev/null 2>&1").c_str()) != 0) {
    std::fprintf(stderr, "make_certs.sh failed\n");
    return 1;
  }
  const std::string ca = certs + "/ca.pem";
  {
    std::ofstream(work / "ok.raw", std::ios::binary)
        << "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 10\r\n\r\n192.0.2.7\n";
  }
  const Service service = startService(certs, "/=file:" + (work / "ok.raw").string());
  if (service.port == 0) {
    std::fprintf(stderr, "the service did not start\n");
    return 1;
  }
  const std::string url = "https://localhost:" + std::to_string(service.port) + "/";

  // The two system trust stores, each with the test CA added.
  const char* systemDir = X509_get_default_cert_dir();
  const std::string systemBundle = std::string(X509_get_default_cert_area()) + "/cert.pem";
  const std::string bundle = (work / "bundle.pem").string();
  std::ofstream(bundle, std::ios::binary) << readAll(systemBundle) << readAll(ca);
  const fs::path hashed = work / "hashed";
  fs::create_directories(hashed);
  int links = 0;
  for (const auto& entry : fs::directory_iterator(systemDir)) {
    const std::string name = entry.path().filename().string();
    if (name.size() >= 10 && name[8] == '.') {
      fs::create_symlink(entry.path(), hashed / name);
      ++links;
    }
  }
  char caName[32];
  std::snprintf(caName, sizeof caName, "%08lx.0", subjectHash(ca));
  fs::copy_file(ca, hashed / caName);

  std::printf("one fetch of %s, %d runs each (%d hashed links in %s; bundle %s)\n\n", url.c_str(), iterations, links,
              systemDir, systemBundle.c_str());
  std::printf("whole process:\n");
  const std::string path = std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  struct Variant {
    const char* name;
    std::vector<std::string> argv;
    std::vector<std::string> env;
  };
  const std::vector<Variant> variants = {
      {"morvik, SSL_CERT_FILE=test CA", {MORVIK_ONE_FETCH, url}, {path, "SSL_CERT_FILE=" + ca}},
      {"morvik, bundle file + CA (eager)", {MORVIK_ONE_FETCH, url}, {path, "SSL_CERT_FILE=" + bundle}},
      {"morvik, hashed dir + CA (lazy)", {MORVIK_ONE_FETCH, url}, {path, "SSL_CERT_DIR=" + hashed.string()}},
      {"morvik, hashed dir, static C++ rt",
       {MORVIK_ONE_FETCH_STATIC_CXX, url},
       {path, "SSL_CERT_DIR=" + hashed.string()}},
      {"curl -s --cacert CA", {"curl", "-s", "--cacert", ca, "-o", "/dev/null", url}, {path}},
      {"curl -s --cacert bundle + CA", {"curl", "-s", "--cacert", bundle, "-o", "/dev/null", url}, {path}},
  };
  for (const Variant& v : variants) runProcess(v.argv, v.env);  // warm the page cache
  for (const Variant& v : variants) {
    std::vector<Run> runs;
    for (int i = 0; i < iterations; ++i) runs.push_back(runProcess(v.argv, v.env));
    report(v.name, runs);
  }

  std::printf("\nsteps inside one process (context with the test CA):\n");
  {
    setenv("SSL_CERT_FILE", ca.c_str(), 1);
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    std::string trustError;
    if (!morvik::trust::loadTrustStore(ctx, trustError)) std::printf("  trust store: %s\n", trustError.c_str());
    std::string urlError;
    const auto target = morvik::net::parseHttpsUrl(url, urlError);
    Steps steps;
    int ok = 0;
    for (int i = 0; i < iterations; ++i) ok += fetchInSteps(ctx, *target, steps) ? 1 : 0;
    const double total = steps.lookup + steps.connect + steps.handshake + steps.exchange;
    const double n = iterations;
    std::printf("  look-up %.3f ms, connect %.3f ms, handshake %.3f ms, request+answer %.3f ms (%d/%d ok)\n",
                steps.lookup / n, steps.connect / n, steps.handshake / n, steps.exchange / n, ok, iterations);
    std::printf("  handshake share: %.0f%%\n", 100.0 * steps.handshake / total);
    SSL_CTX_free(ctx);
    unsetenv("SSL_CERT_FILE");
  }

  std::printf("\ntrust store, per load:\n");
  {
    double fileMs = 0, dirMs = 0, oursMs = 0;
    const morvik::trust::TrustVariables systemOnly;
    const morvik::trust::TrustPlaces places = morvik::trust::systemTrustPlaces();
    std::string error;
    for (int i = 0; i < iterations; ++i) {
      auto t = Clock::now();
      X509_STORE* store = X509_STORE_new();
      X509_STORE_load_file(store, systemBundle.c_str());
      fileMs += msSince(t);
      X509_STORE_free(store);
      t = Clock::now();
      store = X509_STORE_new();
      X509_STORE_load_path(store, systemDir);
      dirMs += msSince(t);
      X509_STORE_free(store);
      t = Clock::now();
      store = X509_STORE_new();
      if (!morvik::trust::loadTrustStore(store, systemOnly, places, error)) std::printf("  %s\n", error.c_str());
      oursMs += msSince(t);
      X509_STORE_free(store);
    }
    std::printf("  bundle file (eager): %.3f ms; hashed directory (lazy): %.3f ms; the tool's system store: %.3f ms\n",
                fileMs / iterations, dirMs / iterations, oursMs / iterations);

    // Each root of the bundle must get the same verdict through the tool's
    // system store (the directory alone, through its own lookup) as through
    // the bundle file.
    X509_STORE* byDir = X509_STORE_new();
    if (!morvik::trust::loadTrustStore(byDir, systemOnly, places, error)) std::printf("  %s\n", error.c_str());
    X509_STORE* byFile = X509_STORE_new();
    X509_STORE_load_file(byFile, systemBundle.c_str());
    auto verdict = [](X509_STORE* store, X509* cert) {
      X509_STORE_CTX* ctx = X509_STORE_CTX_new();
      X509_STORE_CTX_init(ctx, store, cert, nullptr);
      const int result = X509_verify_cert(ctx) == 1 ? X509_V_OK : X509_STORE_CTX_get_error(ctx);
      X509_STORE_CTX_free(ctx);
      return result;
    };
    FILE* f = std::fopen(systemBundle.c_str(), "r");
    int roots = 0, verified = 0, same = 0;
    while (X509* cert = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr) {
      ++roots;
      const int dirVerdict = verdict(byDir, cert);
      const int fileVerdict = verdict(byFile, cert);
      verified += dirVerdict == X509_V_OK ? 1 : 0;
      same += dirVerdict == fileVerdict ? 1 : 0;
      if (dirVerdict != X509_V_OK) {
        char name[256];
        X509_NAME_oneline(X509_get_subject_name(cert), name, sizeof name);
        std::printf("    not verified (%s): %s\n", X509_verify_cert_error_string(dirVerdict), name);
      }
      X509_free(cert);
    }
    if (f) std::fclose(f);
    X509_STORE_free(byDir);
    X509_STORE_free(byFile);
    std::printf("  roots of the bundle: %d; verified through the directory: %d; same verdict as the file: %d\n", roots,
                verified, same);
  }

  kill(service.pid, SIGTERM);
  waitpid(service.pid, nullptr, 0);
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return 0;
}
