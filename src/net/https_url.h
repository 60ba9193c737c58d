// The one URL form the web fetch accepts: https://HOST[:PORT]/PATH, with a
// host name of letters, digits, '.' and '-', a port of 1 to 65535 (443 when
// absent) and a path of URL-safe characters. No user, query or fragment.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvik::net {

struct HttpsUrl {
  std::string host;  // in lower case, as sent in Host and SNI
  std::uint16_t port = 443;
  std::string path;  // begins with '/'
};

inline constexpr std::string_view kUnsupportedUrl = "unsupported URL: the form is https://HOST[:PORT]/PATH";

// The URL's parts; empty, with error set to kUnsupportedUrl, for any other
// form.
std::optional<HttpsUrl> parseHttpsUrl(std::string_view url, std::string& error);

// True when host is written as a dotted IPv4 address; such a host is matched
// against the certificate's IP addresses and sent without SNI.
bool isIPv4Literal(const std::string& host);

}  // namespace morvik::net
