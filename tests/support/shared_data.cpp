/*
 * Finds a folder below the configured root and words the skip line from the same path, so that the
 * line names the very place that was tried.
 */
#include "support/shared_data.h"

#include <system_error>

namespace morvik::test {

namespace {

std::filesystem::path sharedPath(std::string_view name) { return std::filesystem::path(MORVIK_SHARED_TESTDATA) / name; }

}  // namespace

std::optional<std::filesystem::path> sharedDataDir(std::string_view name) {
  std::filesystem::path dir = sharedPath(name);
  std::error_code ec;
  // With an error_code, a path that is missing or cannot be examined gives false instead of an
  // exception.
  if (!std::filesystem::is_directory(dir, ec)) return std::nullopt;
  return dir;
}

std::string noSharedData(std::string_view name, std::string_view origin) {
  std::string text = "no shared test data at " + sharedPath(name).string() +
                     ": configure with -DMORVIK_SHARED_TESTDATA=DIR (a CMake cache variable), DIR holding " +
                     std::string(name) + "/";
  if (!origin.empty()) text += " " + std::string(origin);
  return text + "; see docs/testing.md";
}

}  // namespace morvik::test
