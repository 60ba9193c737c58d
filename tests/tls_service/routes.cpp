/*
 * Turns one PATH=ANSWER argument into an entry of the caller's route table; a malformed argument
 * returns false with the reason in error and leaves the table as it was.
 */
#include "routes.h"

namespace morvik::testservice {

bool addRoute(std::string_view arg, Routes& routes, std::string& error) {
  // The first '=' splits, so a file name may hold one: "/a=file:x=y" gives path "/a" and file
  // "x=y".
  const auto eq = arg.find('=');
  // An empty arg stops at the npos test, before arg[0] is read.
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
  } else if (answer.starts_with("file:") && answer.size() > 5) {
    route.kind = Route::Kind::file;
    route.file = answer.substr(5);
  } else if (answer.starts_with("cut:") && answer.size() > 4) {
    route.kind = Route::Kind::cut;
    route.file = answer.substr(4);
  } else if (answer.starts_with("reset:") && answer.size() > 6) {
    route.kind = Route::Kind::reset;
    route.file = answer.substr(6);
  } else {
    error = "unknown route answer (file:FILE, close, silent, reset:FILE, echo, cut:FILE): " + std::string(answer);
    return false;
  }
  // A path given twice keeps the later answer.
  routes.insert_or_assign(std::string(path), std::move(route));
  return true;
}

}  // namespace morvik::testservice
