// Agreement with the installed capability database: every compiled entry
// under the system directories decodes, and its colour count is the one
// that tput reports for it. tput runs once per entry inside one shell loop,
// with TERMINFO set to the directory being walked so that it reads the very
// file that was decoded.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "console/terminfo_entry.h"
#include "console/terminfo_search.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace morvik::console {
namespace {

namespace fs = std::filesystem;

struct Walked {
  std::map<std::string, std::int32_t> colours;  // entry name -> decoded count
  std::vector<std::string> errors;
};

// The entries of one database directory that sit where a look-up by name
// finds them (under their first character or its hex form).
Walked walk(const std::string& root) {
  Walked w;
  std::error_code ec;
  for (const auto& sub : fs::directory_iterator(root, ec)) {
    if (!sub.is_directory()) continue;
    for (const auto& file : fs::directory_iterator(sub.path(), ec)) {
      const std::string name = file.path().filename().string();
      const std::vector<std::string> candidates = entryPaths(root, name);
      if (file.path().string() != candidates[0] && file.path().string() != candidates[1]) continue;
      if (w.colours.count(name) != 0 || !file.is_regular_file()) continue;
      const std::string bytes = test::readFile(file.path());
      TerminfoEntry e = decodeTerminfo(
          std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
      if (!e.error.empty()) {
        w.errors.push_back(file.path().string() + ": " + e.error);
        continue;
      }
      w.colours[name] = e.maxColors;
    }
  }
  return w;
}

// name -> what "tput -T name colors" printed, for every listed name.
std::map<std::string, std::string> tputColours(const test::TempDir& scratch, const std::string& root,
                                               const std::map<std::string, std::int32_t>& names) {
  std::string listed;
  for (const auto& [name, colours] : names) listed += name + '\n';
  const std::string list = scratch.write("names", listed);
  const std::string command = "TERMINFO='" + root +
                              "' sh -c 'while IFS= read -r n; do printf \"%s\\t%s\\n\" \"$n\" "
                              "\"$(tput -T \"$n\" colors 2>/dev/null)\"; done' < '" +
                              list + "'";
  std::map<std::string, std::string> printed;
  test::RunOptions options;
  options.args = {"-c", command};
  options.env = test::currentEnv();
  const std::string output = test::runProgram("/bin/sh", options).out;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    std::size_t tab = line.find('\t');
    if (tab != std::string::npos) printed[line.substr(0, tab)] = line.substr(tab + 1);
    start = end + 1;
  }
  return printed;
}

TEST(TerminfoDatabase, ColourCountsAgreeWithTput) {
  if (!test::haveProgram("tput")) GTEST_SKIP() << "tput (ncurses-bin) is not installed";
  test::TempDir scratch;
  ASSERT_FALSE(scratch.path().empty());
  bool walkedAny = false;
  for (const std::string root : {"/lib/terminfo", "/usr/share/terminfo"}) {
    if (!fs::is_directory(root)) continue;
    Walked w = walk(root);
    EXPECT_EQ(w.errors, std::vector<std::string>{}) << root;
    if (w.colours.empty()) continue;
    walkedAny = true;
    std::map<std::string, std::string> printed = tputColours(scratch, root, w.colours);
    for (const auto& [name, colours] : w.colours) {
      // tput prints -1 for a cancelled count as for an absent one.
      const std::int32_t expected = colours == kCancelledNumber ? kAbsentNumber : colours;
      auto it = printed.find(name);
      ASSERT_NE(it, printed.end()) << root << ": tput gave no line for " << name;
      EXPECT_EQ(it->second, std::to_string(expected)) << root << "/" << name;
    }
  }
  if (!walkedAny) GTEST_SKIP() << "no compiled entries under /lib/terminfo or /usr/share/terminfo";
}

}  // namespace
}  // namespace morvik::console
