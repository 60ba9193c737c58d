// Finding entries in capability databases built at test time: directory
// order, the two sub-directory forms, skipped candidates, decoding errors
// that end the search, and entries the installed database lacks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "console/terminfo_entry.h"
#include "console/terminfo_search.h"
#include "terminfo_files.h"

namespace morvik::console {
namespace {

using test::compileTerminfo;
using test::TempDir;
using test::writeFile;
using Dirs = std::vector<std::string>;

// Checks the search in two stages. terminfoDirectories and entryPaths are compared with expected
// strings alone; findTerm then runs on a database that the CompiledDatabase fixture builds anew
// with tic for each test, so a test may move, copy or add files in it. A candidate that cannot be
// read lets the search go on, one that is read but does not decode ends it, and a search that
// finds nothing gives an error too.
const Dirs kSystem{"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"};

Dirs withSystem(Dirs dirs) {
  dirs.insert(dirs.end(), kSystem.begin(), kSystem.end());
  return dirs;
}

struct DirCase {
  const char* name;
  std::map<std::string, std::string> env;
  std::string home;
  Dirs dirs;
};

TEST(TerminfoSearch, DirectoryOrder) {
  // Expected order: TERMINFO, .terminfo under the home directory, the TERMINFO_DIRS elements, the
  // system directories. An empty home adds nothing rather than /.terminfo, and :/a::/b: splits
  // into five elements of which only /a and /b are kept.
  const DirCase cases[] = {
      {"nothing set", {}, "", kSystem},
      {"home", {}, "/home/u", withSystem({"/home/u/.terminfo"})},
      {"TERMINFO first", {{"TERMINFO", "/t"}}, "/home/u", withSystem({"/t", "/home/u/.terminfo"})},
      {"empty TERMINFO", {{"TERMINFO", ""}}, "", kSystem},
      {"TERMINFO_DIRS split at colons",
       {{"TERMINFO", "/t"}, {"TERMINFO_DIRS", "/a:/b/c:/d"}},
       "/h",
       withSystem({"/t", "/h/.terminfo", "/a", "/b/c", "/d"})},
      {"empty elements skipped", {{"TERMINFO_DIRS", ":/a::/b:"}}, "", withSystem({"/a", "/b"})},
      {"only a colon", {{"TERMINFO_DIRS", ":"}}, "", kSystem},
      {"relative element kept", {{"TERMINFO_DIRS", "rel"}}, "", withSystem({"rel"})},
  };
  for (const DirCase& c : cases) {
    // An unset variable reads as an empty string, so the code under test cannot tell it from one
    // set to nothing.
    auto env = [&](const char* name) {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::string() : it->second;
    };
    EXPECT_EQ(terminfoDirectories(env, c.home), c.dirs) << c.name;
  }
}

TEST(TerminfoSearch, EntryPathsUseTheFirstCharacterThenItsHex) {
  EXPECT_EQ(entryPaths("/d", "xterm-256color"), (Dirs{"/d/x/xterm-256color", "/d/78/xterm-256color"}));
  EXPECT_EQ(entryPaths("/d", "A"), (Dirs{"/d/A/A", "/d/41/A"}));
  // The character directory takes the whole first character, the hex one its
  // first byte; a byte that starts no well-formed character stands alone.
  EXPECT_EQ(entryPaths("/d", "\xc3\xa9t"), (Dirs{"/d/\xc3\xa9/\xc3\xa9t", "/d/c3/\xc3\xa9t"}));
  EXPECT_EQ(entryPaths("/d", "\xe3\x81\xa9x"), (Dirs{"/d/\xe3\x81\xa9/\xe3\x81\xa9x", "/d/e3/\xe3\x81\xa9x"}));
  EXPECT_EQ(entryPaths("/d", "\xf0\x9f\x98\x80"),
            (Dirs{"/d/\xf0\x9f\x98\x80/\xf0\x9f\x98\x80", "/d/f0/\xf0\x9f\x98\x80"}));
  // c3 announces a two-byte character, but x is no continuation byte, so c3 alone names the
  // directory.
  EXPECT_EQ(entryPaths("/d", "\xc3x"), (Dirs{"/d/\xc3/\xc3x", "/d/c3/\xc3x"}));
  EXPECT_EQ(entryPaths("/d", "\xc3"), (Dirs{"/d/\xc3/\xc3", "/d/c3/\xc3"}));
  EXPECT_EQ(entryPaths("/d", "\x80t"), (Dirs{"/d/\x80/\x80t", "/d/80/\x80t"}));
  // The hex form keeps its leading zero: 0f, not f.
  EXPECT_EQ(entryPaths("/d", "\x0fx"), (Dirs{"/d/\x0f/\x0fx", "/d/0f/\x0fx"}));
}

class CompiledDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip, like a failed ASSERT below, ends SetUp and keeps the test body from running, so the
    // tests can rely on a complete database.
    if (!test::haveProgram("tic")) GTEST_SKIP() << "tic (ncurses-bin) is not installed";
    ASSERT_FALSE(scratch_.path().empty());
    db_ = scratch_ / "db";
    // 32768 is one more than a signed 16-bit number can hold, colors@ cancels the number, short
    // ends its numbers before max_colors, and bare has none at all.
    ASSERT_TRUE(compileTerminfo(scratch_, db_,
                                "big|many colours,\n\tcolors#32768, cols#80,\n"
                                "huge|true colour count,\n\tcolors#16777216,\n"
                                "low|eight colours,\n\tcolors#8,\n"
                                "mid|eighty-eight colours,\n\tcolors#88,\n"
                                "canc|cancelled colours,\n\tcolors@, cols#80,\n"
                                "short|few numbers,\n\tcols#80, lines#24,\n"
                                "bare|no numbers,\n\tam,\n"));
  }

  TerminfoFound find(const std::string& term) { return findTerm({db_}, term); }

  TempDir scratch_;
  std::string db_;
};

struct FoundCase {
  const char* term;
  std::int32_t colours;
};

TEST_F(CompiledDatabase, ColourCounts) {
  const FoundCase cases[] = {
      {"big", 32768},           {"huge", 16777216},      {"low", 8}, {"mid", 88}, {"canc", kCancelledNumber},
      {"short", kAbsentNumber}, {"bare", kAbsentNumber},
  };
  for (const FoundCase& c : cases) {
    TerminfoFound f = find(c.term);
    EXPECT_EQ(f.error, "") << c.term;
    // The names start with an ASCII letter, so one char is the whole character directory, as in
    // /b/big. An entry without a colour count is still found, with no error.
    EXPECT_EQ(f.path, db_ + "/" + c.term[0] + "/" + c.term) << c.term;
    EXPECT_EQ(f.colours, c.colours) << c.term;
  }
}

TEST_F(CompiledDatabase, CompiledFormsAreTheOnesMeant) {
  // A count of 32768 needs the 32-bit form; the short entry really holds
  // fewer than fourteen numbers.
  const std::string bytes = test::readFile(db_ + "/b/big");
  ASSERT_GE(bytes.size(), 12u);
  EXPECT_EQ(bytes.substr(0, 2), std::string("\x1e\x02", 2));
  const std::string shortBytes = test::readFile(db_ + "/s/short");
  ASSERT_GE(shortBytes.size(), 12u);
  // Byte 6 is the low byte of the number count, after the magic, the names size and the boolean
  // count.
  EXPECT_LT(static_cast<unsigned char>(shortBytes[6]), 14);
}

TEST_F(CompiledDatabase, EntryOnlyInTheHexSubdirectory) {
  std::filesystem::create_directories(db_ + "/6c");
  // l is 6c. The move leaves nothing at l/low, so only the hex form can match.
  std::filesystem::rename(db_ + "/l/low", db_ + "/6c/low");
  TerminfoFound f = find("low");
  EXPECT_EQ(f.error, "");
  EXPECT_EQ(f.path, db_ + "/6c/low");
  EXPECT_EQ(f.colours, 8);
}

TEST_F(CompiledDatabase, NameStartingWithAWideCharacter) {
  const std::string term = "\xc3\xbcterm";  // üterm
  std::filesystem::create_directories(db_ + "/\xc3\xbc");
  // The copy still carries the name mid inside; the look-up goes by path alone, so mid's 88
  // colours are expected.
  std::filesystem::copy_file(db_ + "/m/mid", db_ + "/\xc3\xbc/" + term);
  TerminfoFound f = find(term);
  EXPECT_EQ(f.error, "");
  EXPECT_EQ(f.path, db_ + "/\xc3\xbc/" + term);
  EXPECT_EQ(f.colours, 88);
}

TEST_F(CompiledDatabase, CharacterDirectoryIsTriedFirst) {
  std::filesystem::create_directories(db_ + "/6c");
  // The hex directory holds mid's entry under the name low, so a count of 88 would show that it
  // was tried first.
  std::filesystem::copy_file(db_ + "/m/mid", db_ + "/6c/low");
  TerminfoFound f = find("low");
  EXPECT_EQ(f.path, db_ + "/l/low");
  EXPECT_EQ(f.colours, 8);
}

TEST_F(CompiledDatabase, UnreadableCandidatesAreSkipped) {
  // A directory where the file should be, then a FIFO: neither can be read
  // as an entry, and the FIFO must not stall the look-up.
  std::filesystem::create_directories(db_ + "/l/lowdir");
  std::filesystem::create_directories(db_ + "/6c");
  std::filesystem::copy_file(db_ + "/l/low", db_ + "/6c/lowdir");
  TerminfoFound f = find("lowdir");
  EXPECT_EQ(f.path, db_ + "/6c/lowdir");
  EXPECT_EQ(f.colours, 8);

  std::filesystem::create_directories(db_ + "/f");
  ASSERT_EQ(::mkfifo((db_ + "/f/fifo").c_str(), 0600), 0);
  // No 66 directory exists, so after the FIFO nothing is left to try and the result is the same as
  // for a missing entry.
  TerminfoFound fifo = find("fifo");
  EXPECT_EQ(fifo.error, "database directory not found");
}

TEST_F(CompiledDatabase, LaterDirectoriesAndOrder) {
  TempDir other;
  const std::string empty = other / "empty";
  std::filesystem::create_directories(empty);
  const std::string second = other / "second";
  ASSERT_TRUE(compileTerminfo(scratch_, second, "low|other low,\n\tcolors#256,\n"));

  TerminfoFound later = findTerm({other / "missing", empty, db_}, "mid");
  EXPECT_EQ(later.path, db_ + "/m/mid");
  EXPECT_EQ(later.colours, 88);

  // Both databases hold low, with 256 and 8 colours, and the earlier directory must win.
  TerminfoFound first = findTerm({second, db_}, "low");
  EXPECT_EQ(first.path, second + "/l/low");
  EXPECT_EQ(first.colours, 256);
}

TEST_F(CompiledDatabase, UndecodableFileEndsTheSearch) {
  TempDir other;
  const std::string broken = other / "broken";
  // At 25 bytes the text is longer than the 12-byte header, so it fails on its magic and not on
  // its length. db_ holds a good low that must not be reached.
  writeFile(broken + "/l/low", "this is no compiled entry");
  TerminfoFound f = findTerm({broken, db_}, "low");
  EXPECT_EQ(f.error, "invalid terminfo entry: bad magic number");
  EXPECT_EQ(f.path, "");

  std::string large(70000, '\0');
  // 1a 01 is the valid magic 0432, which leaves the size of 70000 bytes as the reason for the
  // error.
  large[0] = 0x1a;
  large[1] = 0x01;
  writeFile(broken + "/m/mid", large);
  EXPECT_EQ(findTerm({broken, db_}, "mid").error, "invalid terminfo entry: file larger than 65536 bytes");
}

TEST_F(CompiledDatabase, MissingEntry) {
  EXPECT_EQ(find("nosuch").error, "database directory not found");
  EXPECT_EQ(findTerm({}, "low").error, "database directory not found");
}

TEST_F(CompiledDatabase, NameWithSlashIsFoundNowhere) {
  // db/s/sub/../low would reach db/s/low if the name were used as a path.
  std::filesystem::create_directories(db_ + "/s/sub");
  // Without this copy the path would lead nowhere, and the test would pass even if the slash were
  // followed.
  std::filesystem::copy_file(db_ + "/l/low", db_ + "/s/low");
  EXPECT_EQ(find("sub/../low").error, "database directory not found");
}

}  // namespace
}  // namespace morvik::console
