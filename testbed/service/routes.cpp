#include "routes.h"

namespace morvik::testservice {

namespace {

bool parseNumber(std::string_view text, std::uint64_t& out) {
  if (text.empty() || text.size() > 18) return false;
  out = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

}  // namespace

bool addRoute(std::string_view arg, Routes& routes, std::string& error) {
  const auto eq = arg.find('=');
  if (eq == std::string_view::npos || eq == 0 || arg[0] != '/') {
    error = "route must be PATH=ANSWER with PATH starting with '/': " + std::string(arg);
    return false;
  }
  const std::string_view path = arg.substr(0, eq);
  const std::string_view answer = arg.substr(eq + 1);
  Route route;
  if (answer == "close") {
    route.kind = Route::Kind::close;
  } else if (answer == "silent") {
    route.kind = Route::Kind::silent;
  } else if (answer == "echo") {
    route.kind = Route::Kind::echo;
  } else if (answer == "peer") {
    route.kind = Route::Kind::peer;
  } else if (answer.starts_with("geo:") && answer.size() > 4) {
    route.kind = Route::Kind::geo;
    route.file = answer.substr(4);
  } else if (answer.starts_with("file:") && answer.size() > 5) {
    route.kind = Route::Kind::file;
    route.file = answer.substr(5);
  } else if (answer.starts_with("cut:") && answer.size() > 4) {
    route.kind = Route::Kind::cut;
    route.file = answer.substr(4);
  } else if (answer.starts_with("reset:") && answer.size() > 6) {
    route.kind = Route::Kind::reset;
    route.file = answer.substr(6);
  } else if (answer == "endless:length" || answer == "endless:chunked" || answer == "endless:close") {
    route.kind = Route::Kind::endless;
    const std::string_view framing = answer.substr(8);
    route.endlessFraming = framing == "length"    ? Route::Framing::length
                           : framing == "chunked" ? Route::Framing::chunked
                                                  : Route::Framing::close;
  } else if (answer.starts_with("tickets:") || answer.starts_with("key-updates:")) {
    // tickets|key-updates:FILE:COUNTFILE
    route.kind = answer.starts_with("tickets:") ? Route::Kind::tickets : Route::Kind::keyUpdates;
    const std::string_view rest = answer.substr(answer.find(':') + 1);
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 >= rest.size()) {
      error = "flood route must be tickets|key-updates:FILE:COUNTFILE: " + std::string(answer);
      return false;
    }
    route.file = rest.substr(0, colon);
    route.countFile = rest.substr(colon + 1);
  } else if (answer == "blanks") {
    route.kind = Route::Kind::blanks;
  } else if (answer.starts_with("gzip-zeros:") && parseNumber(answer.substr(11), route.count)) {
    route.kind = Route::Kind::gzipZeros;
  } else if (answer.starts_with("drip:") || answer.starts_with("drip-once:")) {
    // drip[-once]:MS:COUNT:FILE
    route.kind = Route::Kind::drip;
    route.dripOnce = answer.starts_with("drip-once:");
    std::string_view rest = answer.substr(route.dripOnce ? 10 : 5);
    const auto c1 = rest.find(':');
    const auto c2 = c1 == std::string_view::npos ? c1 : rest.find(':', c1 + 1);
    std::uint64_t ms = 0;
    if (c2 == std::string_view::npos || !parseNumber(rest.substr(0, c1), ms) ||
        !parseNumber(rest.substr(c1 + 1, c2 - c1 - 1), route.count) || c2 + 1 >= rest.size() || ms > 60'000) {
      error = "drip route must be drip[-once]:MS:COUNT:FILE: " + std::string(answer);
      return false;
    }
    route.dripMs = static_cast<int>(ms);
    route.file = rest.substr(c2 + 1);
  } else {
    error =
        "unknown route answer (file:FILE, close, silent, reset:FILE, echo, cut:FILE, "
        "endless:length|chunked|close, blanks, gzip-zeros:N, drip[-once]:MS:COUNT:FILE, "
        "tickets|key-updates:FILE:COUNTFILE, peer, geo:FILE): " +
        std::string(answer);
    return false;
  }
  routes.insert_or_assign(std::string(path), std::move(route));
  return true;
}

}  // namespace morvik::testservice
