// The routes of the local TLS test service: which scripted behaviour answers
// a request for a given path. Parsed once from the command line.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace morvik::testservice {

struct Route {
  enum class Kind {
    file,    // send the file's bytes as they stand, then close
    close,   // read the request, then close without answering
    silent,  // read the request, then never answer
    reset,   // send the file's bytes, then reset the connection
    echo,    // answer 200 text/plain with the request's bytes as the body
    cut,     // send the file's bytes, then close the TCP connection without TLS close_notify
    // Hostile answers (hostile_answers.h):
    endless,     // a body that never ends, framed as endlessFraming says
    blanks,      // a chunked body whose first size line is "a" and blanks without end
    gzipZeros,   // a gzip body of `count` zero bytes
    drip,        // the file's first `count` bytes at once, then one byte every `dripMs`
    tickets,     // the file's bytes, then TLS 1.3 session tickets without end
    keyUpdates,  // the file's bytes, then TLS 1.3 key updates without end
    // Answers that depend on who asks (world_answers.h):
    peer,  // 200 text/plain: the TCP peer's address and a line feed
    geo,   // 200 application/json: the peer's place from the table file
  };
  enum class Framing { length, chunked, close };
  Kind kind = Kind::close;
  std::string file;       // for file, reset, cut, drip, tickets, keyUpdates and geo
  std::string countFile;  // tickets, keyUpdates: a line with the number sent is appended here
  Framing endlessFraming = Framing::length;
  std::uint64_t count = 0;  // gzipZeros: decoded size; drip: bytes sent at once
  int dripMs = 0;
  bool dripOnce = false;  // drip on the first connection only, later ones get the file at once
};

using Routes = std::map<std::string, Route, std::less<>>;

// Parses "PATH=ANSWER" into routes; on a malformed argument returns false and
// sets error.
bool addRoute(std::string_view arg, Routes& routes, std::string& error);

// The answer for a request path that has no route.
inline constexpr std::string_view kNotFoundAnswer =
    "HTTP/1.1 404 Not Found\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Content-Length: 10\r\n"
    "Connection: close\r\n"
    "\r\n"
    "not found\n";

}  // namespace morvik::testservice
