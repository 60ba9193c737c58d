// morvik_one_fetch URL [PREFIX]: one web fetch as a whole small process, for
// timing beside other clients. Writes the outcome text to standard output.
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "probes/web_fetch.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  morvik::probes::WebFetch fetch;
  const morvik::probes::FetchResult result = fetch.run(argv[1], argc > 2 ? argv[2] : "text/plain");
  std::string_view out = result.text;
  while (!out.empty()) {
    const ssize_t n = ::write(1, out.data(), out.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.remove_prefix(static_cast<std::size_t>(n));
  }
  return result.ok ? 0 : 1;
}
