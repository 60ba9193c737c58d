#include "net/https_url.h"

#include <arpa/inet.h>

#include "common/text.h"

namespace morvik::net {

namespace {

bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool isHostChar(char c) { return isAlnum(c) || c == '.' || c == '-'; }

bool isPathChar(char c) {
  if (isAlnum(c)) return true;
  switch (c) {
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
    case '%':
    case '/':
    case '-': return true;
    default: return false;
  }
}

std::optional<HttpsUrl> parseUrl(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (!url.starts_with(scheme)) return std::nullopt;
  url.remove_prefix(scheme.size());

  const std::size_t slash = url.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view authority = url.substr(0, slash);
  const std::string_view path = url.substr(slash);

  HttpsUrl out;
  if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    const std::string_view digits = authority.substr(colon + 1);
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value < 1 || value > 65535) return std::nullopt;
    out.port = static_cast<std::uint16_t>(value);
    authority = authority.substr(0, colon);
  }

  if (authority.empty() || authority.size() > 253) return std::nullopt;
  if (!isAlnum(authority.front()) || !isAlnum(authority.back())) return std::nullopt;
  for (char c : authority) {
    if (!isHostChar(c)) return std::nullopt;
    out.host.push_back(common::lowerAscii(c));
  }
  for (char c : path) {
    if (!isPathChar(c)) return std::nullopt;
  }
  out.path = path;
  return out;
}

}  // namespace

std::optional<HttpsUrl> parseHttpsUrl(std::string_view url, std::string& error) {
  std::optional<HttpsUrl> parsed = parseUrl(url);
  if (!parsed) error = kUnsupportedUrl;
  return parsed;
}

bool isIPv4Literal(const std::string& host) {
  in_addr addr{};
  return ::inet_pton(AF_INET, host.c_str(), &addr) == 1;
}

}  // namespace morvik::net
