// The pieces under the connection, on their own: the URL form and the
// choice of IPv4 addresses.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "net/address_lookup.h"
#include "net/https_url.h"
#include "support/fake_addresses.h"

namespace morvik::net {
namespace {

// --- URL -------------------------------------------------------------------

struct UrlCase {
  const char* url;
  // The expected parts, or nullopt when the URL must be refused.
  std::optional<HttpsUrl> want;
};

// Accepted hosts come back in lower case and a missing port becomes 443, but the path is kept as
// written and may not be left out. Ports are tried at both edges: 1 and 65535 pass, 0 and 65536 do
// not.
TEST(HttpsUrl, AcceptsOnlyTheOneForm) {
  const std::vector<UrlCase> cases = {
      {"https://icanhazip.com/", HttpsUrl{"icanhazip.com", 443, "/"}},
      {"https://Example.COM/json/", HttpsUrl{"example.com", 443, "/json/"}},
      {"https://localhost:47631/", HttpsUrl{"localhost", 47631, "/"}},
      {"https://127.0.0.1:1/a/b", HttpsUrl{"127.0.0.1", 1, "/a/b"}},
      {"https://h:65535/", HttpsUrl{"h", 65535, "/"}},
      {"https://a-b.c/~x_y.z!$&'()*+,;=:@%20", HttpsUrl{"a-b.c", 443, "/~x_y.z!$&'()*+,;=:@%20"}},
      {"http://example.com/", std::nullopt},
      {"HTTPS://example.com/", std::nullopt},
      {"https://example.com", std::nullopt},
      {"https:///", std::nullopt},
      {"https://:443/", std::nullopt},
      {"https://example.com:/", std::nullopt},
      {"https://example.com:0/", std::nullopt},
      {"https://example.com:65536/", std::nullopt},
      {"https://example.com:123456/", std::nullopt},
      {"https://example.com:44a/", std::nullopt},
      {"https://user@example.com/", std::nullopt},
      {"https://[::1]/", std::nullopt},
      {"https://-example.com/", std::nullopt},
      {"https://example.com./", std::nullopt},
      {"https://example.com/?q=1", std::nullopt},
      {"https://example.com/#top", std::nullopt},
      {"https://example.com/a b", std::nullopt},
      {"https://example.com/a\r\nX: y", std::nullopt},
      {"https://exa_mple.com/", std::nullopt},
  };
  for (const UrlCase& c : cases) {
    // Fresh for each case, so a text left by an earlier refusal cannot leak into the next check.
    std::string error;
    const std::optional<HttpsUrl> got = parseHttpsUrl(c.url, error);
    // Stops the test on a mismatch, because the comparisons below dereference both optionals.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.url;
    // Every refusal gives the same text, whatever part of the URL caused it; success leaves the
    // text empty.
    EXPECT_EQ(error, got ? "" : kUnsupportedUrl) << c.url;
    if (!got) continue;
    EXPECT_EQ(got->host, c.want->host) << c.url;
    EXPECT_EQ(got->port, c.want->port) << c.url;
    EXPECT_EQ(got->path, c.want->path) << c.url;
  }
}

// --- IPv4 addresses --------------------------------------------------------

std::vector<std::string> kept(const std::vector<std::string>& answer) {
  // Owned by this function, and released only after the loop has copied each address into out as
  // text.
  addrinfo* list = test::makeAddressList(answer);
  std::vector<std::string> out;
  for (const sockaddr_in& a : keepIPv4(list, 8443)) {
    char text[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    // The port is passed to keepIPv4 in host order and must be stored in network order.
    EXPECT_EQ(ntohs(a.sin_port), 8443);
    out.emplace_back(text);
  }
  test::freeAddressList(list);
  return out;
}

TEST(KeepIPv4, KeepsIPv4AndMappedAddressesInOrder) {
  using V = std::vector<std::string>;
  EXPECT_EQ(kept({}), V{});
  EXPECT_EQ(kept({"::1", "2001:db8::1"}), V{});
  // IPv6 entries drop out without disturbing the order of the others.
  EXPECT_EQ(kept({"::1", "192.0.2.1", "2001:db8::1", "192.0.2.2"}), (V{"192.0.2.1", "192.0.2.2"}));
  // An IPv4-mapped address comes out as the plain IPv4 address inside it.
  EXPECT_EQ(kept({"::ffff:192.0.2.9", "::1"}), V{"192.0.2.9"});
  // Duplicates collapse to one entry, and the mapped form counts as a duplicate of the plain one.
  EXPECT_EQ(kept({"192.0.2.1", "::ffff:192.0.2.1", "192.0.2.1"}), V{"192.0.2.1"});
  EXPECT_EQ(kept({"::192.0.2.1"}), V{});  // IPv4-compatible, not mapped
}

}  // namespace
}  // namespace morvik::net
