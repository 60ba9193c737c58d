// morvik_test_service: a small HTTPS server on 127.0.0.1 that plays scripted
// answers, so the HTTPS exchange can be tested without the network.
//
//   morvik_test_service --certs DIR [--leaf
//   localhost|other|expired|self-signed|common-name-only|chained|no-akid|wildcard|world]
//                       [--bind ADDR] [--port N] [--log FILE] [--tls-max 1.2|1.3]
//                       [--hello-requests COUNTFILE] PATH=ANSWER...
//
// ANSWER: file:FILE (send FILE's bytes as a whole raw answer, then close),
// close (close without answering), silent (never answer), reset:FILE (send
// FILE's bytes, then reset the connection), echo (answer 200 text/plain with
// the request's bytes as the body), cut:FILE (send FILE's bytes, then close
// the TCP connection without TLS close_notify), and the hostile answers of
// hostile_answers.h: endless:length|chunked|close, blanks, gzip-zeros:N and
// drip[-once]:MS:COUNT:FILE, tickets:FILE:COUNTFILE and
// key-updates:FILE:COUNTFILE (FILE's bytes, then TLS 1.3 session tickets or
// key updates without end, their number appended to COUNTFILE); peer (answer
// the TCP peer's address) and geo:FILE (answer the peer's place from a table,
// world_answers.h). A path without a route gets a 404. --bind gives the IPv4
// address to listen on (127.0.0.1). --hello-requests answers every client's
// hello with TLS 1.2 HelloRequest records without end instead of a handshake,
// their number appended to COUNTFILE.
//
// It prints "listening PORT" once ready (or, when the port given with --port
// is held by another program, the line of port_texts.h that says so,
// and exits 2), serves each connection on its own
// thread (one request per connection) and exits 0 on SIGTERM or SIGINT. With
// --log it appends "connection N" for each accepted connection and
// "request PATH" for each request read, one write per line, so a test can
// count attempts. The connection line is written before the TLS handshake, so
// once a client has got past (or failed) its handshake the line is there.
// It also exits when the process that started it has gone, so a test that
// crashes does not leave it behind.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "hostile_answers.h"
#include "port_texts.h"
#include "routes.h"
#include "world_answers.h"

namespace {

using morvik::testservice::Route;
using morvik::testservice::Routes;
using morvik::testservice::sslWriteAll;

struct Options {
  std::string certs;
  std::string leaf = "localhost";
  std::string bind = "127.0.0.1";
  int port = 0;
  std::string log;
  int tlsMax = TLS1_3_VERSION;
  std::string helloRequests;  // count file; empty: handshakes as usual
  Routes routes;
};

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

[[noreturn]] void die(const std::string& message) {
  writeAll(2, "morvik_test_service: " + message + "\n");
  std::_Exit(2);
}

class Log {
 public:
  void open(const std::string& path) {
    if (path.empty()) return;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0) die("cannot open log " + path + ": " + std::strerror(errno));
  }
  void line(const std::string& text) {
    if (fd_ < 0) return;
    std::lock_guard lock(mutex_);
    writeAll(fd_, text + "\n");
  }

 private:
  std::mutex mutex_;
  int fd_ = -1;
};

Log gLog;
std::atomic<unsigned long> gConnections{0};

struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct CtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool readFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

struct Request {
  std::string bytes;  // the whole request head as received
  std::string path;
};

// Reads up to the end of the request head, or nothing when the peer went
// away first.
std::optional<Request> readRequest(SSL* ssl) {
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (head.size() > 65536) return std::nullopt;
    const int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    head.append(buf, static_cast<std::size_t>(n));
  }
  Request request;
  const auto first = head.find(' ');
  if (first != std::string::npos) {
    const auto second = head.find_first_of(" \r\n", first + 1);
    request.path = head.substr(first + 1, second - first - 1);
  }
  request.bytes = std::move(head);
  return request;
}

// Waits (bounded) until the kernel has handed every sent byte to the peer,
// so a reset that follows does not throw away queued answer bytes.
void drainSendQueue(int fd) {
  for (int i = 0; i < 2000; ++i) {
    int queued = 0;
    if (::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued == 0) return;
    ::usleep(1000);
  }
}

void resetConnection(int fd) {
  drainSendQueue(fd);
  const linger abort{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

void serve(SSL_CTX* ctx, const Options& options, int rawFd) {
  const Routes& routes = options.routes;
  Fd fd(rawFd);
  gLog.line("connection " + std::to_string(++gConnections));
  if (!options.helloRequests.empty()) {
    morvik::testservice::floodHelloRequests(fd.get(), options.helloRequests);
    return;
  }
  std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx));
  if (!ssl || SSL_set_fd(ssl.get(), fd.get()) != 1) return;
  if (SSL_accept(ssl.get()) != 1) return;
  const std::optional<Request> request = readRequest(ssl.get());
  if (!request) return;
  gLog.line("request " + request->path);

  const auto found = routes.find(request->path);
  if (found == routes.end()) {
    sslWriteAll(ssl.get(), morvik::testservice::kNotFoundAnswer);
    SSL_shutdown(ssl.get());
    return;
  }
  const Route& route = found->second;
  switch (route.kind) {
    case Route::Kind::close: SSL_shutdown(ssl.get()); return;
    case Route::Kind::echo: {
      const std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(request->bytes.size()) +
          "\r\n\r\n" + request->bytes;
      if (sslWriteAll(ssl.get(), answer)) SSL_shutdown(ssl.get());
      return;
    }
    case Route::Kind::peer:
    case Route::Kind::geo: {
      const std::string answer = route.kind == Route::Kind::peer
                                     ? morvik::testservice::peerAddressAnswer(fd.get())
                                     : morvik::testservice::geolocationAnswer(fd.get(), route.file);
      if (sslWriteAll(ssl.get(), answer)) SSL_shutdown(ssl.get());
      return;
    }
    case Route::Kind::silent: {
      char buf[4096];
      while (SSL_read(ssl.get(), buf, sizeof buf) > 0) {
      }
      return;
    }
    case Route::Kind::file:
    case Route::Kind::reset:
    case Route::Kind::cut: {
      std::string bytes;
      if (!readFile(route.file, bytes)) bytes = "HTTP/1.1 500 Missing Route File\r\nContent-Length: 0\r\n\r\n";
      const bool sent = sslWriteAll(ssl.get(), bytes);
      if (route.kind == Route::Kind::reset) {
        resetConnection(fd.get());
      } else if (sent && route.kind == Route::Kind::file) {
        SSL_shutdown(ssl.get());
      }
      return;
    }
    case Route::Kind::endless:
    case Route::Kind::blanks:
    case Route::Kind::gzipZeros:
    case Route::Kind::drip:
    case Route::Kind::tickets:
    case Route::Kind::keyUpdates: morvik::testservice::sendHostile(ssl.get(), route, request->path); return;
  }
}

Options parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) die("missing value after " + std::string(arg));
      return argv[++i];
    };
    if (arg == "--certs") {
      options.certs = value();
    } else if (arg == "--leaf") {
      options.leaf = value();
      if (options.leaf != "localhost" && options.leaf != "other" && options.leaf != "expired" &&
          options.leaf != "self-signed" && options.leaf != "common-name-only" && options.leaf != "chained" &&
          options.leaf != "no-akid" && options.leaf != "wildcard" && options.leaf != "world") {
        die("unknown leaf " + options.leaf);
      }
    } else if (arg == "--port") {
      const std::string text = value();
      char* end = nullptr;
      const long port = std::strtol(text.c_str(), &end, 10);
      if (text.empty() || *end != '\0' || port < 0 || port > 65535) die("bad port " + text);
      options.port = static_cast<int>(port);
    } else if (arg == "--bind") {
      options.bind = value();
    } else if (arg == "--hello-requests") {
      options.helloRequests = value();
    } else if (arg == "--log") {
      options.log = value();
    } else if (arg == "--tls-max") {
      const std::string version = value();
      if (version == "1.2") {
        options.tlsMax = TLS1_2_VERSION;
      } else if (version == "1.3") {
        options.tlsMax = TLS1_3_VERSION;
      } else {
        die("unknown TLS version " + version);
      }
    } else {
      std::string error;
      if (!morvik::testservice::addRoute(arg, options.routes, error)) die(error);
    }
  }
  if (options.certs.empty()) die("--certs DIR is required");
  return options;
}

std::unique_ptr<SSL_CTX, CtxFree> makeContext(const Options& options) {
  std::unique_ptr<SSL_CTX, CtxFree> ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx) die("SSL_CTX_new failed");
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx.get(), options.tlsMax);
  const std::string base = options.certs + "/" + options.leaf;
  if (SSL_CTX_use_certificate_chain_file(ctx.get(), (base + ".pem").c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx.get(), (base + ".key").c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(ctx.get()) != 1) {
    die("cannot load " + base + ".pem/.key");
  }
  return ctx;
}

int listenOn(const std::string& bind, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) die(std::string("socket: ") + std::strerror(errno));
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, bind.c_str(), &addr.sin_addr) != 1) die("bad address " + bind);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const int error = errno;
    const std::string reason = "bind " + bind + ":" + std::to_string(port) + ": " + std::strerror(error);
    if (error == EADDRINUSE && port != 0) {
      // In place of "listening PORT": whoever started the service shows it.
      writeAll(1, morvik::test::portTakenText(port, reason) + "\n");
      std::_Exit(2);
    }
    die(reason);
  }
  if (::listen(fd, 64) != 0) die(std::string("listen: ") + std::strerror(errno));
  return fd;
}

int boundPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parseOptions(argc, argv);
  ::signal(SIGPIPE, SIG_IGN);  // a client that goes away must not end the service

  // SIGTERM and SIGINT are taken by one waiting thread; every other thread
  // inherits the blocked mask.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  std::thread([stop] {
    int sig = 0;
    sigwait(&stop, &sig);
    std::_Exit(0);
  }).detach();

  const pid_t parent = ::getppid();
  std::thread([parent] {
    while (::getppid() == parent) ::usleep(100'000);
    std::_Exit(0);
  }).detach();

  gLog.open(options.log);
  const auto ctx = makeContext(options);
  const int listener = listenOn(options.bind, options.port);
  writeAll(1, "listening " + std::to_string(boundPort(listener)) + "\n");

  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) continue;
      die(std::string("accept: ") + std::strerror(errno));
    }
    std::thread(serve, ctx.get(), std::cref(options), fd).detach();
  }
}
