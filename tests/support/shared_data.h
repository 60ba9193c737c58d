// The public test suites shared beside the clone (the CMake cache variable
// MORVIK_SHARED_TESTDATA), read where they are, never copied. A test that
// needs one skips without it:
//   const auto dir = test::sharedDataDir("http-responses");
//   if (!dir) GTEST_SKIP() << test::noSharedData("http-responses");
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace morvik::test {

// The folder name (such as "http-responses") of the shared test data, when
// it is a directory.
std::optional<std::filesystem::path> sharedDataDir(std::string_view name);

// The one line a test skips with when sharedDataDir(name) gives nothing;
// origin, when not empty, says where those files come from.
std::string noSharedData(std::string_view name, std::string_view origin = "");

}  // namespace morvik::test
