#include "hostile_answers.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace morvik::testservice {

namespace {

using Clock = std::chrono::steady_clock;

// Sends piece again and again until the client stops taking it or a bound is
// reached.
void repeat(SSL* ssl, std::string_view piece) {
  const Clock::time_point end = Clock::now() + kHostileLimit;
  for (std::uint64_t sent = 0; sent < kHostileBytes && Clock::now() < end; sent += piece.size()) {
    if (!sslWriteAll(ssl, piece)) return;
  }
}

std::string gzipZeros(std::uint64_t count) {
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  const std::string zeros(1 << 20, '\0');
  std::string out;
  char buf[1 << 16];
  std::uint64_t left = count;
  int flush = Z_NO_FLUSH;
  do {
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
    left -= take;
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = static_cast<uInt>(take);
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      deflate(&z, flush);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&z);
  return out;
}

// True the first time path asks for it.
bool firstTime(std::string_view path) {
  static std::mutex mutex;
  static std::set<std::string, std::less<>> seen;
  std::lock_guard lock(mutex);
  return seen.emplace(path).second;
}

void drip(SSL* ssl, const Route& route, std::string_view path) {
  std::ifstream in(route.file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (route.dripOnce && !firstTime(path)) {
    if (sslWriteAll(ssl, bytes)) SSL_shutdown(ssl);
    return;
  }
  const std::size_t atOnce = static_cast<std::size_t>(std::min<std::uint64_t>(route.count, bytes.size()));
  if (!sslWriteAll(ssl, std::string_view(bytes).substr(0, atOnce))) return;
  const Clock::time_point end = Clock::now() + kHostileLimit;
  for (std::size_t i = atOnce; i < bytes.size() && Clock::now() < end; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(route.dripMs));
    if (!sslWriteAll(ssl, std::string_view(bytes).substr(i, 1))) return;
  }
  SSL_shutdown(ssl);
}

// Appends "N\n" to path in one write.
void appendCount(const std::string& path, std::uint64_t count) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string line = std::to_string(count) + "\n";
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

// True once the peer has reset or closed the connection: OpenSSL does not
// report a session ticket it failed to send.
bool peerGone(int fd) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP | POLLRDHUP)) != 0;
}

// After the file's bytes, one post-handshake message after another, each
// flushed at once, until the client is gone or a bound is reached.
void flood(SSL* ssl, const Route& route) {
  std::ifstream in(route.file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::uint64_t sent = 0;
  if (sslWriteAll(ssl, bytes)) {
    const Clock::time_point end = Clock::now() + kHostileLimit;
    while (sent < kHostileBytes / 64 && Clock::now() < end) {
      const int queued = route.kind == Route::Kind::tickets ? SSL_new_session_ticket(ssl)
                                                            : SSL_key_update(ssl, SSL_KEY_UPDATE_NOT_REQUESTED);
      if (queued != 1 || SSL_do_handshake(ssl) != 1 || peerGone(SSL_get_fd(ssl))) break;
      ++sent;
    }
  }
  appendCount(route.countFile, sent);
}

}  // namespace

void floodHelloRequests(int fd, const std::string& countFile) {
  std::uint64_t sent = 0;
  char hello[4096];
  if (::recv(fd, hello, sizeof hello, 0) > 0) {
    // A handshake record holding one HelloRequest (type 0, length 0), many
    // to a send.
    constexpr unsigned char kRecord[] = {0x16, 0x03, 0x03, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00};
    std::string batch;
    for (int i = 0; i < 1024; ++i) batch.append(reinterpret_cast<const char*>(kRecord), sizeof kRecord);
    const Clock::time_point end = Clock::now() + kHostileLimit;
    while (sent < kHostileBytes / sizeof kRecord && Clock::now() < end) {
      const ssize_t n = ::send(fd, batch.data(), batch.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::uint64_t>(n) / sizeof kRecord;
      if (static_cast<std::size_t>(n) % sizeof kRecord != 0) break;  // a record cut short ends the flood
    }
  }
  appendCount(countFile, sent);
}

bool sslWriteAll(SSL* ssl, std::string_view bytes) {
  while (!bytes.empty()) {
    const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
    const int n = SSL_write(ssl, bytes.data(), chunk);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void sendHostile(SSL* ssl, const Route& route, std::string_view path) {
  constexpr std::string_view kHead = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n";
  switch (route.kind) {
    case Route::Kind::endless: {
      const std::string zeros(1 << 16, '0');
      if (route.endlessFraming == Route::Framing::length) {
        if (!sslWriteAll(ssl, std::string(kHead) + "Content-Length: 1152921504606846976\r\n\r\n")) return;
        repeat(ssl, zeros);
      } else if (route.endlessFraming == Route::Framing::chunked) {
        if (!sslWriteAll(ssl, std::string(kHead) + "Transfer-Encoding: chunked\r\n\r\n")) return;
        repeat(ssl, "10000\r\n" + zeros + "\r\n");
      } else {
        if (!sslWriteAll(ssl, std::string(kHead) + "Connection: close\r\n\r\n")) return;
        repeat(ssl, zeros);
      }
      return;
    }
    case Route::Kind::blanks:
      if (!sslWriteAll(ssl, std::string(kHead) + "Transfer-Encoding: chunked\r\n\r\na")) return;
      repeat(ssl, std::string(1 << 16, ' '));
      return;
    case Route::Kind::gzipZeros: {
      const std::string body = gzipZeros(route.count);
      const std::string head = std::string(kHead) +
                               "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(body.size()) +
                               "\r\nConnection: close\r\n\r\n";
      if (sslWriteAll(ssl, head) && sslWriteAll(ssl, body)) SSL_shutdown(ssl);
      return;
    }
    case Route::Kind::drip: drip(ssl, route, path); return;
    case Route::Kind::tickets:
    case Route::Kind::keyUpdates: flood(ssl, route); return;
    default: return;
  }
}

}  // namespace morvik::testservice
