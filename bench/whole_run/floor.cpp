// The floor of the whole-run benchmark: only the work that any program doing
// the tool's job cannot avoid, with nothing else around it.
//
// It spawns the same seven commands with one pipe each and reads their
// output to the end, and makes the two HTTPS GETs of the loopback build
// (https://localhost:PORT/ and /json/, PORT the loopback build's), each on a new TCP connection with a
// fully verified TLS handshake (trust store from the OpenSSL defaults, so
// SSL_CERT_FILE applies; host name checked), reading each answer until the
// service closes. What it reads goes to standard output unparsed. It makes
// no decisions: a run against the simulator's passing world does exactly
// the tool's outside work.
//
// The first argument picks a share of that work, so that the runner can say
// where the time goes:
//   all       everything above (the default)
//   children  the seven commands only
//   https     the trust store and the two GETs only
//   trust     the trust store only
//   none      start and exit
// Exit status 0, or 1 with a one-line reason on standard error.
#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

constexpr const char* kHost = "localhost";
constexpr const char* kPort = MORVIK_LOOPBACK_PORT;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

struct CtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};
struct AddrFree {
  void operator()(addrinfo* a) const { freeaddrinfo(a); }
};
using Ctx = std::unique_ptr<SSL_CTX, CtxFree>;
using Ssl = std::unique_ptr<SSL, SslFree>;

bool fail(const char* what) {
  std::fprintf(stderr, "floor: %s\n", what);
  return false;
}

void emit(const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(1, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// Runs ARGV with standard input from /dev/null and standard output and
// error on one pipe; reads the pipe to its end, then waits.
bool run(std::vector<const char*> argv) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail("pipe2");
  Fd read_end(ends[0]), write_end(ends[1]);
  Fd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (null.get() < 0) return fail("open /dev/null");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, null.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), 2);
  argv.push_back(nullptr);
  pid_t pid;
  int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail("posix_spawnp");
  write_end.reset();
  null.reset();

  char buf[4096];
  for (;;) {
    ssize_t n = ::read(read_end.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    emit(buf, static_cast<size_t>(n));
  }
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

Ctx trust_store() {
  Ctx ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return nullptr;
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_set_default_verify_paths(ctx.get()) != 1) return nullptr;
  // A bundle file (SSL_CERT_FILE) is read whole here; a hashed directory
  // is only looked up lazily during verification.
  return ctx;
}

// One GET on a new connection with a verified handshake, read to the end.
bool get(SSL_CTX* ctx, const char* path) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(kHost, kPort, &hints, &found) != 0) return fail("getaddrinfo");
  std::unique_ptr<addrinfo, AddrFree> addrs(found);
  Fd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) return fail("socket");
  if (::connect(sock.get(), addrs->ai_addr, addrs->ai_addrlen) != 0) return fail("connect");

  Ssl ssl(SSL_new(ctx));
  if (!ssl) return fail("SSL_new");
  SSL_set_tlsext_host_name(ssl.get(), kHost);
  SSL_set1_host(ssl.get(), kHost);
  SSL_set_fd(ssl.get(), sock.get());
  if (SSL_connect(ssl.get()) != 1 || SSL_get_verify_result(ssl.get()) != X509_V_OK) {
    return fail("TLS handshake or verification failed");
  }
  std::string request = std::string("GET ") + path + " HTTP/1.1\r\nUser-Agent: floor\r\nHost: " + kHost + "\r\n\r\n";
  if (SSL_write(ssl.get(), request.data(), static_cast<int>(request.size())) <= 0) return fail("SSL_write");
  char buf[4096];
  for (;;) {
    int n = SSL_read(ssl.get(), buf, sizeof buf);
    if (n <= 0) break;
    emit(buf, static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view mode = argc > 1 ? argv[1] : "all";
  bool kids = mode == "all" || mode == "children";
  bool https = mode == "all" || mode == "https";
  bool trust = https || mode == "trust";
  if (!kids && !trust && mode != "none") {
    std::fprintf(stderr, "usage: %s [all|children|https|trust|none]\n", argv[0]);
    return 2;
  }

  Ctx ctx;
  if (trust) {
    ctx = trust_store();
    if (!ctx) {
      fail("trust store");
      return 1;
    }
  }
  // The tool's order: three commands, the address, three commands, the place.
  if (kids && !(run({"uname", "-a"}) && run({"nordvpn", "status"}) && run({"nordvpn", "disconnect"}) &&
                run({"nordvpn", "set", "killswitch", "off"}))) {
    return 1;
  }
  if (https && !get(ctx.get(), "/")) return 1;
  if (kids && !(run({"nordvpn", "connect", "Switzerland"}) && run({"nordvpn", "set", "killswitch", "on"}) &&
                run({"nordvpn", "status"}))) {
    return 1;
  }
  if (https && !get(ctx.get(), "/json/")) return 1;
  return 0;
}
