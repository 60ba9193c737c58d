#include "routes.h"

namespace morvik::testservice {

bool addRoute(std::string_view arg, Routes& routes, std::string& error) {
  const auto eq = arg.find('=');
  if (eq == std::string_view::npos || eq == 0 || arg[0] != '/') {
    error = "route must be PATH=SPEC with PATH starting with '/': " + std::string(arg);
    return false;
  }
  const std::string_view path = arg.substr(0, eq);
  const std::string_view spec = arg.substr(eq + 1);
  Route route;
  if (spec == "close") {
    route.kind = Route::Kind::close;
  } else if (spec == "silent") {
    route.kind = Route::Kind::silent;
  } else if (spec == "echo") {
    route.kind = Route::Kind::echo;
  } else if (spec.starts_with("file:") && spec.size() > 5) {
    route.kind = Route::Kind::file;
    route.file = spec.substr(5);
  } else if (spec.starts_with("cut:") && spec.size() > 4) {
    route.kind = Route::Kind::cut;
    route.file = spec.substr(4);
  } else if (spec.starts_with("reset:") && spec.size() > 6) {
    route.kind = Route::Kind::reset;
    route.file = spec.substr(6);
  } else {
    error = "unknown route spec (file:FILE, close, silent, reset:FILE, echo, cut:FILE): " + std::string(spec);
    return false;
  }
  routes.insert_or_assign(std::string(path), std::move(route));
  return true;
}

}  // namespace morvik::testservice
