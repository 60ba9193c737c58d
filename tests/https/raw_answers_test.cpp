// Every raw answer of the shared collection, served as it stands by the
// local service: each fetch must end with a result (no crash, no hang), and
// a failure must be one "ERR: " line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "probes/fetch_objects.h"
#include "probes/web_fetch.h"
#include "support/shared_data.h"
#include "support/test_service.h"

namespace morvik::https {
namespace {

TEST(RawAnswers, EachGivesAResult) {
  const std::optional<std::filesystem::path> shared = test::sharedDataDir("http-responses");
  if (!shared) GTEST_SKIP() << test::noSharedData("http-responses");
  const std::filesystem::path& dir = *shared;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".raw") names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  ASSERT_FALSE(names.empty());

  std::vector<std::string> routes;
  for (const std::string& name : names) routes.push_back("/" + name + "=file:" + (dir / name).string());
  test::TestService service(routes);
  ASSERT_NE(service.port(), 0);

  ExchangeOptions options;
  options.ioTimeout = std::chrono::milliseconds(5000);  // every answer ends with the service's close
  int ok = 0;
  for (const std::string& name : names) {
    probes::WebFetch fetch;
    const probes::FetchResult result = fetch.run(service.url("/" + name), "text/plain", options);
    if (result.ok) {
      ++ok;
      continue;
    }
    const std::string text(result.text);
    EXPECT_TRUE(text.starts_with("ERR: ")) << name << ": " << text;
    EXPECT_TRUE(text.ends_with("\n")) << name << ": " << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << name << ": " << text;
    EXPECT_NE(text, "ERR: timeout\n") << name;
  }
  RecordProperty("passed", ok);
}

}  // namespace
}  // namespace morvik::https
