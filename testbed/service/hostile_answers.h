// The test service's hostile answers: bodies without end, a chunk size line
// that never ends, a gzip bomb, answers sent a byte at a time, and streams of
// TLS records that carry no data (session tickets, key updates, and hello
// requests in answer to the client's hello). Each runs
// until the client gives up, and never longer than kHostileLimit or past
// kHostileBytes sent, so a test that forgets the service cannot keep it busy.
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <string_view>

#include "routes.h"

namespace morvik::testservice {

inline constexpr std::chrono::seconds kHostileLimit{180};
inline constexpr std::uint64_t kHostileBytes = std::uint64_t{4} << 30;

// Writes all of bytes on ssl; false when the peer stopped taking them.
bool sslWriteAll(SSL* ssl, std::string_view bytes);

// Sends route's answer on ssl. path names the route, for drip-once.
void sendHostile(SSL* ssl, const Route& route, std::string_view path);

// Reads the client's first flight from the connected socket fd, then sends
// TLS 1.2 HelloRequest records on it, unencrypted, until the client stops
// taking them. Appends the number of messages sent to countFile, one line.
void floodHelloRequests(int fd, const std::string& countFile);

}  // namespace morvik::testservice
