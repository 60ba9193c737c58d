// Answers that depend on who asks: the address echo (the TCP peer's address)
// and the geolocation answer (the peer's address looked up in a table of
// prefixes). The world of network namespaces serves both hosts with these.
#pragma once

#include <string>

namespace morvik::testservice {

// "HTTP/1.1 200" with the peer's IPv4 address and a line feed, as text/plain.
std::string peerAddressAnswer(int fd);

// "HTTP/1.1 200" with a JSON document for the peer's address, its place taken
// from the first matching line of the table file (tab-separated: prefix,
// country code, country, region code, region, continent code, continent,
// city, latitude, longitude, time zone, AS number, network name). An address
// that no line matches gets nulls for its place.
std::string geolocationAnswer(int fd, const std::string& tableFile);

}  // namespace morvik::testservice
