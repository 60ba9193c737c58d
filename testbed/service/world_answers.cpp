#include "world_answers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

namespace morvik::testservice {

namespace {

std::optional<std::uint32_t> peerAddress(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET) {
    return std::nullopt;
  }
  return ntohl(addr.sin_addr.s_addr);
}

std::string dotted(std::uint32_t address) {
  in_addr in{};
  in.s_addr = htonl(address);
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &in, text, sizeof text);
  return text;
}

std::string answer(std::string_view type, const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(type) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, '\t')) fields.push_back(field);
  return fields;
}

bool inPrefix(std::uint32_t address, const std::string& prefix) {
  const auto slash = prefix.find('/');
  if (slash == std::string::npos) return false;
  in_addr net{};
  if (::inet_pton(AF_INET, prefix.substr(0, slash).c_str(), &net) != 1) return false;
  char* end = nullptr;
  const std::string bitsText = prefix.substr(slash + 1);
  const long bits = std::strtol(bitsText.c_str(), &end, 10);
  if (bitsText.empty() || *end != '\0' || bits < 0 || bits > 32) return false;
  const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
  return (address & mask) == (ntohl(net.s_addr) & mask);
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The table line for an address: 13 fields, or empty when none matches.
std::vector<std::string> placeOf(std::uint32_t address, const std::string& tableFile) {
  std::ifstream in(tableFile);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields = splitTabs(line);
    if (fields.size() == 13 && inPrefix(address, fields[0])) return fields;
  }
  return {};
}

}  // namespace

std::string peerAddressAnswer(int fd) {
  const auto address = peerAddress(fd);
  return answer("text/plain; charset=utf-8", address ? dotted(*address) + "\n" : "");
}

std::string geolocationAnswer(int fd, const std::string& tableFile) {
  const auto address = peerAddress(fd);
  if (!address) return answer("application/json", "{\"error\":\"no IPv4 peer\"}");
  const std::vector<std::string> place = placeOf(*address, tableFile);
  auto text = [&](std::size_t i) { return place.empty() ? std::string("null") : quoted(place[i]); };
  auto number = [&](std::size_t i) { return place.empty() ? std::string("null") : place[i]; };
  const std::string ip = quoted(dotted(*address));
  const std::string now = std::to_string(static_cast<long long>(std::time(nullptr)));
  const std::string body =
      "{\"as_number\":" + number(11) + ",\"isp_name\":" + text(12) + ",\"country_code\":" + text(1) +
      ",\"country_name\":" + text(2) + ",\"region_code\":" + text(3) + ",\"region_name\":" + text(4) +
      ",\"continent_code\":" + text(5) + ",\"continent_name\":" + text(6) + ",\"city_name\":" + text(7) +
      ",\"postal_code\":null,\"postal_confidence\":null,\"latitude\":" + number(8) + ",\"longitude\":" + number(9) +
      ",\"accuracy_radius\":" + (place.empty() ? "null" : "20") + ",\"time_zone\":" + text(10) +
      ",\"metro_code\":null,\"level\":\"min\",\"cache\":" + now + ",\"network\":{\"prefix\":" + text(0) +
      ",\"asn\":" + number(11) + ",\"tags\":[\"world\",1,true]}" + ",\"ip\":" + ip +
      ",\"reverse\":\"\",\"query_text\":" + ip + ",\"query_type\":\"myip\",\"query_date\":" + now + "}";
  return answer("application/json", body);
}

}  // namespace morvik::testservice
