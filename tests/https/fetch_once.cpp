// fetch_once URL: one web fetch in a process of its own, its outcome text on
// standard output. The trust-store tests run it with their own environment,
// since the HTTPS client reads SSL_CERT_FILE, SSL_CERT_DIR and OPENSSL_CONF
// once per process.
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "probes/web_fetch.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  morvik::probes::WebFetch fetch;
  std::string_view out = fetch.run(argv[1], "text/plain").text;
  while (!out.empty()) {
    const ssize_t n = ::write(1, out.data(), out.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 1;
    out.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}
