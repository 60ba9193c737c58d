// The configuration read by OpenSSL under a deadline: for every spelling
// of the table, what the client reads gives the very sections and values,
// in the same order, that OpenSSL's own reading of the file gives (or is
// refused as OpenSSL refuses it); and a file that OpenSSL would wait on,
// however it is named, is given up when the deadline passes.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tls/config_reader.h"

namespace morvik::tls {
namespace {

using test::TempDir;

// For every test of this binary: a reading abandoned at its deadline may
// still be inside OpenSSL when the test ends, so OpenSSL is not torn down
// at exit, as the tool never tears it down.
[[maybe_unused]] const bool kNoCleanUpAtExit =
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

// Every section with its values in order, as a text: the sections in the
// order of the dump's sorted lines, so two readings compare whole.
std::string contents(CONF* conf) {
  std::unique_ptr<BIO, BioFree> out(BIO_new(BIO_s_mem()));
  NCONF_dump_bio(conf, out.get());
  char* data = nullptr;
  const long size = BIO_get_mem_data(out.get(), &data);
  std::istringstream dump(std::string(data, static_cast<std::size_t>(size)));
  std::vector<std::string> sections;
  for (std::string line; std::getline(dump, line);) {
    if (line.size() > 1 && line[0] == '[') sections.push_back(line.substr(1, line.find(']') - 1));
  }
  std::sort(sections.begin(), sections.end());
  sections.erase(std::unique(sections.begin(), sections.end()), sections.end());
  std::string text;
  for (const std::string& section : sections) {
    text += "[" + section + "]\n";
    const STACK_OF(CONF_VALUE)* values = NCONF_get_section(conf, section.c_str());
    for (int i = 0; values != nullptr && i < sk_CONF_VALUE_num(values); ++i) {
      const CONF_VALUE* v = sk_CONF_VALUE_value(values, i);
      text += std::string(v->name) + "=" + v->value + "\n";
    }
  }
  return text;
}

std::string withRoot(std::string text, const std::string& root) {
  for (std::size_t at; (at = text.find("ROOT")) != std::string::npos;) text.replace(at, 4, root);
  return text;
}

struct SameCase {
  const char* name;
  // Files below the root (ROOT stands for it), the first one the top file.
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> folders = {};  // made empty, below the root
  // Read with at most 64 descriptors open: OpenSSL follows a file that
  // includes itself until no descriptor is left, which at the usual limit
  // of 1024 takes longer than the deadline in a sanitizer's build.
  bool fewDescriptors = false;
};

void PrintTo(const SameCase& c, std::ostream* os) { *os << c.name; }

const std::string kBom = "\xEF\xBB\xBF";

const std::vector<SameCase>& sameCases() {
  static const std::vector<SameCase> all{
      {"PlainFile", {{"top.cnf", "a = 1\n.include ROOT/inc.cnf\nb = 2\n"}, {"inc.cnf", "c = 3\n"}}},
      {"WithEquals",
       {{"top.cnf", ".include = ROOT/inc.cnf\n.include=ROOT/two.cnf\n"},
        {"inc.cnf", "c = 3\n"},
        {"two.cnf", "d = 4\n"}}},
      {"CommentAfterThePath", {{"top.cnf", ".include ROOT/inc.cnf   # the rest\n"}, {"inc.cnf", "c = 3\n"}}},
      {"ContinuedDirective", {{"top.cnf", ".include \\\nROOT/inc.cnf\nz = 9\n"}, {"inc.cnf", "c = 3\n"}}},
      {"SectionCarriesOver",
       {{"top.cnf", "[s]\n.include ROOT/inc.cnf\nafter = 1\n"}, {"inc.cnf", "in_s = 1\n[t]\nin_t = 2\n"}}},
      {"LastLineWithoutNewline", {{"top.cnf", ".include ROOT/inc.cnf\nb = 2\n"}, {"inc.cnf", "c = 3"}}},
      {"ContinuationAtTheEndOfAFile", {{"top.cnf", ".include ROOT/inc.cnf\nb = 2\n"}, {"inc.cnf", "c = 3\\\n"}}},
      {"MissingFileIsLeftOut", {{"top.cnf", "a = 1\n.include ROOT/none.cnf\nb = 2\n"}}},
      {"Includedir",
       {{"top.cnf", ".pragma includedir:ROOT/d\n.include inc.cnf\n.include ROOT/abs.cnf\n"},
        {"d/inc.cnf", "c = 3\n"},
        {"abs.cnf", "e = 5\n"}}},
      {"IncludedirWithSlash",
       {{"top.cnf", ".pragma = includedir : ROOT/d/\n.include inc.cnf\n"}, {"d/inc.cnf", "c = 3\n"}}},
      {"NestedFiles",
       {{"top.cnf", ".include ROOT/one.cnf\nt = 0\n"},
        {"one.cnf", "o = 1\n.include ROOT/two.cnf\nO = 1\n"},
        {"two.cnf", "[two]\nw = 2\n"}}},
      {"Folder",
       {{"top.cnf", "a = 1\n.include ROOT/conf.d\nb = 2\n"},
        {"conf.d/x.cnf", "x = 1\n"},
        {"conf.d/y.conf", "y = 2\n"},
        {"conf.d/Z.CNF", "z = 3\n"},
        {"conf.d/readme", "not = read\n"},
        {"conf.d/.cnf", "not = read\n"}}},
      {"EmptyFolder", {{"top.cnf", "a = 1\n.include ROOT/conf.d\nb = 2\n"}}, {"conf.d"}},
      {"FolderInAFolderIsLeftOut",
       {{"top.cnf", ".include ROOT/conf.d\nb = 2\n"},
        {"conf.d/x.cnf", "x = 1\n.include ROOT/other.d\nx2 = 1\n"},
        {"other.d/o.cnf", "o = 1\n"}}},
      {"FolderFileThatIncludesAFile",
       {{"top.cnf", ".include ROOT/conf.d\nb = 2\n"},
        {"conf.d/x.cnf", "x = 1\n.include ROOT/f.cnf\nx2 = 1\n"},
        {"conf.d/y.cnf", "y = 1\n.include ROOT/g.cnf\ny2 = 1\n"},
        {"f.cnf", "[f]\nf = 1\n"},
        {"g.cnf", "[g]\ng = 1\n"}}},
      {"FolderAfterAFolder",
       {{"top.cnf", ".include ROOT/a.d\n.include ROOT/b.d\n"}, {"a.d/a.cnf", "a = 1\n"}, {"b.d/b.cnf", "b = 1\n"}}},
      {"NamedWithItsSection", {{"top.cnf", "s::.include = ROOT/inc.cnf\n"}, {"inc.cnf", "c = 3\n"}}},
      // Longer than OpenSSL reads at once (510 bytes), ending in an escape:
      // the next line, an .include, belongs to the comment.
      {"LongCommentContinuedOverAnInclude",
       {{"top.cnf", "# " + std::string(507, 'x') + "\\\n.include ROOT/inc.cnf\nb = 3\n"}, {"inc.cnf", "c = 3\n"}}},
      {"Pragmas",
       {{"top.cnf", ".pragma dollarid:on\na$b = 1\n.pragma abspath:true\n.include ROOT/inc.cnf\n"},
        {"inc.cnf", "c = 3\n"}}},
      // Spellings a reader of its own could take otherwise.
      {"ByteOrderMark", {{"top.cnf", kBom + ".include ROOT/inc.cnf\nb = 2\n"}, {"inc.cnf", "c = 3\n"}}},
      {"ByteOrderMarkThenIncludedir",
       {{"top.cnf", kBom + ".pragma includedir:ROOT/d\n.include inc.cnf\n"}, {"d/inc.cnf", "c = 3\n"}}},
      {"PieceEndingInCr",
       {{"top.cnf", "#" + std::string(508, 'a') + "\r.include ROOT/inc.cnf\nb = 2\n"}, {"inc.cnf", "c = 3\n"}}},
      {"PieceEndingInCrInAnIncludedFile",
       {{"top.cnf", ".include ROOT/one.cnf\n"},
        {"one.cnf", "#" + std::string(508, 'a') + "\r.include ROOT/two.cnf\n"},
        {"two.cnf", "c = 3\n"}}},
      {"FileFolderInAFolder",
       {{"top.cnf", ".include ROOT/conf.d\nb = 2\n"},
        {"conf.d/a.cnf", "a = 1\n"},
        {"conf.d/sub.cnf/x.cnf", "x = 1\n"}}},
      {"EmptyFileFolderInAFolder",
       {{"top.cnf", ".include ROOT/conf.d\n"}, {"conf.d/a.cnf", "a = 1\n"}},
       {"conf.d/sub.conf"}},
      {"QuotedPath", {{"top.cnf", ".include \"ROOT/inc.cnf\"\n"}, {"inc.cnf", "c = 3\n"}}},
      {"PathWithAVariable", {{"top.cnf", "dir = ROOT\n.include $dir/inc.cnf\n"}, {"inc.cnf", "c = 3\n"}}},
      {"PathWithAnEscape", {{"top.cnf", ".include ROOT/in\\c.cnf\n"}, {"inc.cnf", "c = 3\n"}}},
      {"DevNull", {{"top.cnf", "a = 1\n.include /dev/null\nb = 2\n"}}},
      {"IncludesItself", {{"top.cnf", "a = 1\n.include ROOT/top.cnf\n"}}, {}, true},
      {"LoopOfTwo", {{"top.cnf", ".include ROOT/one.cnf\n"}, {"one.cnf", "o = 1\n.include ROOT/top.cnf\n"}}, {}, true},
      {"NulByte", {{"top.cnf", std::string("a = 1\n\0b = 2\n", 13)}}},
      {"CrLfLines", {{"top.cnf", "a = 1\r\n.include ROOT/inc.cnf\r\nb = 2\r\n"}, {"inc.cnf", "c = 3\r\n"}}},
      {"TabsAndNoNewline", {{"top.cnf", "\t.include\tROOT/inc.cnf"}, {"inc.cnf", "c = 3\n"}}},
  };
  return all;
}

// OpenSSL's reading in this process, or nullopt when OpenSSL refuses it.
std::optional<std::string> theirs(const std::string& top) {
  Conf conf(NCONF_new(nullptr));
  long line = -1;
  if (NCONF_load(conf.get(), top.c_str(), &line) != 1) return std::nullopt;
  return contents(conf.get());
}

class SameAsOpenSsl : public ::testing::TestWithParam<SameCase> {};

TEST_P(SameAsOpenSsl, SectionsAndValues) {
  const SameCase& c = GetParam();
  TempDir root;
  for (const auto& [name, text] : c.files) root.write(name, withRoot(text, root.path()));
  for (const std::string& folder : c.folders) ASSERT_EQ(::mkdir((root / folder).c_str(), 0755), 0);
  const std::string top = root / c.files.front().first;
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (c.fewDescriptors) {
    rlimit few = saved;
    few.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 64);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
  }
  Conf ours;
  long line = -1;
  const ConfigRead read = readConfigWithin(top, nullptr, kConfigReadDeadline, ours, line);
  const std::optional<std::string> expected = theirs(top);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_NE(read, ConfigRead::late);
  ASSERT_EQ(read == ConfigRead::read, expected.has_value()) << "line " << line;
  if (expected) {
    EXPECT_EQ(contents(ours.get()), *expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SameAsOpenSsl, ::testing::ValuesIn(sameCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SameAsOpenSslWithTheVariable, IncludeVariableComesBeforeIncludedir) {
  TempDir root;
  root.write("v/inc.cnf", "from = variable\n");
  root.write("d/inc.cnf", "from = pragma\n");
  const std::string top = root.write("top.cnf", withRoot(".pragma includedir:ROOT/d\n.include inc.cnf\n", root.path()));
  ASSERT_EQ(::setenv("OPENSSL_CONF_INCLUDE", (root / "v").c_str(), 1), 0);
  Conf ours;
  long line = -1;
  const ConfigRead read = readConfigWithin(top, nullptr, kConfigReadDeadline, ours, line);
  const std::optional<std::string> expected = theirs(top);
  ::unsetenv("OPENSSL_CONF_INCLUDE");
  ASSERT_EQ(read, ConfigRead::read);
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(contents(ours.get()), *expected);
  EXPECT_NE(expected->find("from=variable"), std::string::npos) << *expected;
}

TEST(SameAsOpenSslWhenRefused, WithOpenSslsLine) {
  TempDir root;
  root.write("inc.cnf", "b = 2\n[broken\n");
  const std::string top = root.write("top.cnf", withRoot("a = 1\n.include ROOT/inc.cnf\n", root.path()));
  Conf ours;
  long line = -1;
  EXPECT_EQ(readConfigWithin(top, nullptr, kConfigReadDeadline, ours, line), ConfigRead::doesNotParse);
  Conf conf(NCONF_new(nullptr));
  long expected = -1;
  EXPECT_EQ(NCONF_load(conf.get(), top.c_str(), &expected), 0);
  EXPECT_EQ(line, expected);
}

// Files OpenSSL waits on, however they are named: the reading is given up
// at the deadline (a short one here), and its thread is left behind.
struct LateCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // the first one the top file; FIFO for the FIFO
  const char* fifo;                                        // below the root
};

void PrintTo(const LateCase& c, std::ostream* os) { *os << c.name; }

const std::vector<LateCase>& lateCases() {
  static const std::vector<LateCase> all{
      {"Fifo", {{"top.cnf", ".include ROOT/fifo\n"}}, "fifo"},
      {"FifoInAFolder", {{"top.cnf", ".include = ROOT/conf.d\n"}, {"conf.d/a.cnf", "a = 1\n"}}, "conf.d/b.cnf"},
      {"FifoBehindIncludedir", {{"top.cnf", ".pragma includedir:ROOT\n.include fifo\n"}}, "fifo"},
      {"FifoInANestedFile", {{"top.cnf", ".include ROOT/one.cnf\n"}, {"one.cnf", ".include ROOT/fifo\n"}}, "fifo"},
      {"FifoAfterAByteOrderMark", {{"top.cnf", kBom + ".include ROOT/fifo\n"}}, "fifo"},
      {"FifoAfterAPieceEndingInCr", {{"top.cnf", "#" + std::string(508, 'a') + "\r.include ROOT/fifo\n"}}, "fifo"},
      {"FifoQuoted", {{"top.cnf", ".include \"ROOT/fifo\"\n"}}, "fifo"},
      {"FifoThroughAVariable", {{"top.cnf", "d = ROOT\n.include $d/fifo\n"}}, "fifo"},
      {"TopFileIsAFifo", {}, "top.cnf"},
  };
  return all;
}

class GivenUpAtTheDeadline : public ::testing::TestWithParam<LateCase> {};

TEST_P(GivenUpAtTheDeadline, Late) {
  const LateCase& c = GetParam();
  TempDir root;
  for (const auto& [name, text] : c.files) root.write(name, withRoot(text, root.path()));
  root.write(std::string(c.fifo) + ".keep", "");  // its folder
  ASSERT_EQ(::mkfifo((root / c.fifo).c_str(), 0644), 0);
  Conf ours;
  long line = -1;
  EXPECT_EQ(readConfigWithin(root / "top.cnf", nullptr, std::chrono::milliseconds(100), ours, line), ConfigRead::late);
  EXPECT_EQ(ours, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, GivenUpAtTheDeadline, ::testing::ValuesIn(lateCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morvik::tls
