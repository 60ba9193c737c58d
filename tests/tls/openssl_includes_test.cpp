// The .include lines followed by the client: for configurations that
// OpenSSL can read itself (no FIFO anywhere), the expanded text must give
// OpenSSL the very sections and values, in the same order, that OpenSSL's
// own reading of the file gives, with every file gone by then.
// Then what is passed over or refused, with its text.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/conf.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tls/openssl_includes.h"

namespace morvik::tls {
namespace {

using test::TempDir;

// Runs expandIncludes over small trees of files and checks it in two ways. For trees that OpenSSL
// can read, NCONF_load reads the top file, expandIncludes does its work, the files are deleted,
// and the expanded text is then read from memory; contents turns both readings into comparable
// texts. For trees that must be refused, the status and the whole error text are compared. The
// remaining tests pass their top text in directly, for the include variable and the limits. ROOT
// in a case's texts becomes the temporary root before they are used.
struct ConfFree {
  void operator()(CONF* conf) const { NCONF_free(conf); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

// Every section with its values in order, as a text: the sections in the
// order of the dump's sorted lines, so two readings compare whole.
std::string contents(CONF* conf) {
  std::unique_ptr<BIO, BioFree> out(BIO_new(BIO_s_mem()));
  NCONF_dump_bio(conf, out.get());
  char* data = nullptr;
  // The pointer goes into the BIO's own buffer, which need not end in a NUL, so the text is copied
  // by size while out still lives.
  const long size = BIO_get_mem_data(out.get(), &data);
  std::istringstream dump(std::string(data, static_cast<std::size_t>(size)));
  std::vector<std::string> sections;
  for (std::string line; std::getline(dump, line);) {
    // OpenSSL writes a value as "[s] a=1": the first ] is at 2, so substr(1, 1) gives s. The
    // section itself is written as "[[s]]", which gives "[s". That name finds no values, but its
    // heading still goes into the text, so a section without values is compared too.
    if (line.size() > 1 && line[0] == '[') sections.push_back(line.substr(1, line.find(']') - 1));
  }
  // The dump follows a hash table and repeats a section for each of its values. unique drops only
  // equal neighbours, so it needs the sort before it.
  std::sort(sections.begin(), sections.end());
  sections.erase(std::unique(sections.begin(), sections.end()), sections.end());
  std::string text;
  for (const std::string& section : sections) {
    text += "[" + section + "]\n";
    // Fetched per section because this list keeps the order of the file, which the dump does not.
    // The list belongs to conf and is null for a name without a section.
    const STACK_OF(CONF_VALUE)* values = NCONF_get_section(conf, section.c_str());
    for (int i = 0; values != nullptr && i < sk_CONF_VALUE_num(values); ++i) {
      const CONF_VALUE* v = sk_CONF_VALUE_value(values, i);
      text += std::string(v->name) + "=" + v->value + "\n";
    }
  }
  return text;
}

// Works on its own copy. The search restarts at the beginning after each replacement, so root must
// not contain the word ROOT itself.
std::string withRoot(std::string text, const std::string& root) {
  for (std::size_t at; (at = text.find("ROOT")) != std::string::npos;) text.replace(at, 4, root);
  return text;
}

struct SameCase {
  const char* name;
  // Files below the root (ROOT stands for it), the first one the top file.
  std::vector<std::pair<std::string, std::string>> files;
  // Needed because a folder that comes from writing a file is not empty; EmptyFolder is the case
  // that uses this.
  std::vector<std::string> folders = {};  // made empty, below the root
};

void PrintTo(const SameCase& c, std::ostream* os) { *os << c.name; }

const std::vector<SameCase>& sameCases() {
  // No expected values are listed: OpenSSL's reading of the same files supplies them, so a case
  // must be one that OpenSSL accepts. In SectionCarriesOver the section is not reset at a file's
  // edge: in_s lands in s, and after, which follows the include, lands in t. In
  // LongCommentContinuedOverAnInclude the 510 bytes are 2 for the opening, 507 of x and 1 for the
  // backslash.
  static const std::vector<SameCase> all{
      {"PlainFile", {{"top.cnf", "a = 1\n.include ROOT/inc.cnf\nb = 2\n"}, {"inc.cnf", "c = 3\n"}}},
      {"WithEquals", {{"top.cnf", ".include = ROOT/inc.cnf\n.include=ROOT/two.cnf\n"},
                      {"inc.cnf", "c = 3\n"}, {"two.cnf", "d = 4\n"}}},
      {"CommentAfterThePath", {{"top.cnf", ".include ROOT/inc.cnf   # the rest\n"}, {"inc.cnf", "c = 3\n"}}},
      {"ContinuedDirective", {{"top.cnf", ".include \\\nROOT/inc.cnf\nz = 9\n"}, {"inc.cnf", "c = 3\n"}}},
      {"SectionCarriesOver",
       {{"top.cnf", "[s]\n.include ROOT/inc.cnf\nafter = 1\n"}, {"inc.cnf", "in_s = 1\n[t]\nin_t = 2\n"}}},
      {"LastLineWithoutNewline", {{"top.cnf", ".include ROOT/inc.cnf\nb = 2\n"}, {"inc.cnf", "c = 3"}}},
      {"ContinuationAtTheEndOfAFile", {{"top.cnf", ".include ROOT/inc.cnf\nb = 2\n"}, {"inc.cnf", "c = 3\\\n"}}},
      {"MissingFileIsLeftOut", {{"top.cnf", "a = 1\n.include ROOT/none.cnf\nb = 2\n"}}},
      {"Includedir", {{"top.cnf", ".pragma includedir:ROOT/d\n.include inc.cnf\n.include ROOT/abs.cnf\n"},
                      {"d/inc.cnf", "c = 3\n"}, {"abs.cnf", "e = 5\n"}}},
      {"IncludedirWithSlash", {{"top.cnf", ".pragma = includedir : ROOT/d/\n.include inc.cnf\n"},
                               {"d/inc.cnf", "c = 3\n"}}},
      {"NestedFiles", {{"top.cnf", ".include ROOT/one.cnf\nt = 0\n"}, {"one.cnf", "o = 1\n.include ROOT/two.cnf\nO = 1\n"},
                       {"two.cnf", "[two]\nw = 2\n"}}},
      {"Folder", {{"top.cnf", "a = 1\n.include ROOT/conf.d\nb = 2\n"}, {"conf.d/x.cnf", "x = 1\n"},
                  {"conf.d/y.conf", "y = 2\n"}, {"conf.d/Z.CNF", "z = 3\n"}, {"conf.d/readme", "not = read\n"},
                  {"conf.d/.cnf", "not = read\n"}}},
      {"EmptyFolder", {{"top.cnf", "a = 1\n.include ROOT/conf.d\nb = 2\n"}}, {"conf.d"}},
      {"FolderInAFolderIsLeftOut",
       {{"top.cnf", ".include ROOT/conf.d\nb = 2\n"}, {"conf.d/x.cnf", "x = 1\n.include ROOT/other.d\nx2 = 1\n"},
        {"other.d/o.cnf", "o = 1\n"}}},
      {"FolderFileThatIncludesAFile",
       {{"top.cnf", ".include ROOT/conf.d\nb = 2\n"}, {"conf.d/x.cnf", "x = 1\n.include ROOT/f.cnf\nx2 = 1\n"},
        {"conf.d/y.cnf", "y = 1\n.include ROOT/g.cnf\ny2 = 1\n"}, {"f.cnf", "[f]\nf = 1\n"}, {"g.cnf", "[g]\ng = 1\n"}}},
      {"FolderAfterAFolder",
       {{"top.cnf", ".include ROOT/a.d\n.include ROOT/b.d\n"}, {"a.d/a.cnf", "a = 1\n"}, {"b.d/b.cnf", "b = 1\n"}}},
      {"NamedWithItsSection", {{"top.cnf", "s::.include = ROOT/inc.cnf\n"}, {"inc.cnf", "c = 3\n"}}},
      // Longer than OpenSSL reads at once (510 bytes), ending in an escape:
      // the next line, an .include, belongs to the comment.
      {"LongCommentContinuedOverAnInclude",
       {{"top.cnf", "# " + std::string(507, 'x') + "\\\n.include ROOT/inc.cnf\nb = 3\n"}, {"inc.cnf", "c = 3\n"}}},
      {"Pragmas", {{"top.cnf", ".pragma dollarid:on\na$b = 1\n.pragma abspath:true\n.include ROOT/inc.cnf\n"},
                   {"inc.cnf", "c = 3\n"}}},
  };
  return all;
}

class SameAsOpenSsl : public ::testing::TestWithParam<SameCase> {};

TEST_P(SameAsOpenSsl, SectionsAndValues) {
  const SameCase& c = GetParam();
  TempDir root;
  // The top file is written too, since OpenSSL opens it by path, while expandIncludes is handed
  // its text.
  for (const auto& [name, text] : c.files) root.write(name, withRoot(text, root.path()));
  for (const std::string& folder : c.folders) ASSERT_EQ(::mkdir((root / folder).c_str(), 0755), 0);
  const std::string top = root / c.files.front().first;

  std::unique_ptr<CONF, ConfFree> theirs(NCONF_new(nullptr));
  // Stays -1 when OpenSSL fails before it reads a line, as on a file that it cannot open.
  long line = -1;
  ASSERT_EQ(NCONF_load(theirs.get(), top.c_str(), &line), 1) << "line " << line;

  ExpandedConfig expanded;
  std::string error;
  // std::nullopt means no include folder from outside. OpenSSL takes one from
  // OPENSSL_CONF_INCLUDE, so the relative paths in the cases count on that variable being unset.
  ASSERT_EQ(expandIncludes(top, withRoot(c.files.front().second, root.path()), std::nullopt, expanded, error),
            ExpandStatus::ok)
      << error;
  // OpenSSL needs none of the files to read the expanded text.
  for (const auto& entry : std::filesystem::directory_iterator(root.path())) std::filesystem::remove_all(entry.path());
  // origins holds one entry per line of the expanded text, counted by newlines: "c = 3\nb = 2\n"
  // needs two.
  EXPECT_EQ(expanded.origins.size(), static_cast<std::size_t>(std::count(expanded.text.begin(), expanded.text.end(), '\n')));
  std::unique_ptr<CONF, ConfFree> ours(NCONF_new(nullptr));
  // The BIO reads the string's bytes in place, without a copy, so expanded must outlive it and
  // stay unchanged.
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(expanded.text.data(), static_cast<int>(expanded.text.size())));
  ASSERT_EQ(NCONF_load_bio(ours.get(), bio.get(), &line), 1) << "line " << line << "\n" << expanded.text;
  EXPECT_EQ(contents(ours.get()), contents(theirs.get())) << expanded.text;
}

INSTANTIATE_TEST_SUITE_P(Cases, SameAsOpenSsl, ::testing::ValuesIn(sameCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The variable's folder arrives as an argument, not through the environment. Both folders hold an
// inc.cnf, so the expanded text itself tells which was taken; top.cnf is not on disk, as its text
// is passed in.
TEST(SameAsOpenSslWithTheVariable, IncludeVariableComesBeforeIncludedir) {
  TempDir root;
  root.write("v/inc.cnf", "from = variable\n");
  root.write("d/inc.cnf", "from = pragma\n");
  const std::string text = withRoot(".pragma includedir:ROOT/d\n.include inc.cnf\n", root.path());
  ExpandedConfig expanded;
  std::string error;
  ASSERT_EQ(expandIncludes(root / "top.cnf", text, root / "v", expanded, error), ExpandStatus::ok) << error;
  EXPECT_NE(expanded.text.find("from = variable\n"), std::string::npos) << expanded.text;
  // Finding the variable's file is not enough: this rules out that both were taken in.
  EXPECT_EQ(expanded.text.find("from = pragma"), std::string::npos) << expanded.text;
}

struct RefusedCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // the first one the top file
  std::function<void(const TempDir&)> more;                // FIFOs and the like
  // passedOver is for input that the client declines, doesNotParse for a relative path under
  // abspath, which OpenSSL rejects as well.
  ExpandStatus status;
  std::string error;  // ROOT for the root
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

// For conf.d/b.cnf the write makes the folder and leaves conf.d/b.cnf.keep beside the FIFO, a name
// without the .cnf or .conf ending that a folder include looks for.
void fifo(const TempDir& root, const std::string& rel) {
  root.write(rel + ".keep", "");
  ASSERT_EQ(::mkfifo((root / rel).c_str(), 0644), 0);
}

const std::vector<RefusedCase>& refusedCases() {
  static const std::vector<RefusedCase> all{
      {"Fifo", {{"top.cnf", ".include ROOT/fifo\n"}}, [](const TempDir& r) { fifo(r, "fifo"); },
       ExpandStatus::passedOver, "not used: .include ROOT/fifo: not a regular file"},
      {"FifoInAFolder", {{"top.cnf", ".include = ROOT/conf.d\n"}, {"conf.d/a.cnf", "a = 1\n"}},
       [](const TempDir& r) { fifo(r, "conf.d/b.cnf"); }, ExpandStatus::passedOver,
       "not used: .include ROOT/conf.d/b.cnf: not a regular file"},
      {"FifoBehindIncludedir", {{"top.cnf", ".pragma includedir:ROOT\n.include fifo\n"}},
       [](const TempDir& r) { fifo(r, "fifo"); }, ExpandStatus::passedOver,
       "not used: .include ROOT/fifo: not a regular file"},
      {"FifoInANestedFile", {{"top.cnf", ".include ROOT/one.cnf\n"}, {"one.cnf", ".include ROOT/fifo\n"}},
       [](const TempDir& r) { fifo(r, "fifo"); }, ExpandStatus::passedOver,
       "not used: .include ROOT/fifo: not a regular file"},
      {"Device", {{"top.cnf", ".include /dev/null\n"}}, [](const TempDir&) {}, ExpandStatus::passedOver,
       "not used: .include /dev/null: not a regular file"},
      {"FolderAsAFolderFile", {{"top.cnf", ".include ROOT/conf.d\n"}, {"conf.d/sub.cnf/x", ""}},
       [](const TempDir&) {}, ExpandStatus::passedOver,
       "not used: .include ROOT/conf.d/sub.cnf: a directory, not a regular file"},
      {"IncludesItself", {{"top.cnf", ".include ROOT/top.cnf\n"}}, [](const TempDir&) {}, ExpandStatus::passedOver,
       "not used: includes nested deeper than 16"},
      {"Variable", {{"top.cnf", "dir = ROOT\n.include $dir/inc.cnf\n"}}, [](const TempDir&) {},
       ExpandStatus::passedOver, "not used: .include with a quote, an escape or a variable (line 2)"},
      {"Quoted", {{"top.cnf", "\n.include \"ROOT/inc.cnf\"\n"}}, [](const TempDir&) {}, ExpandStatus::passedOver,
       "not used: .include with a quote, an escape or a variable (line 2)"},
      {"NulByte", {{"top.cnf", std::string("a = 1\n\0b = 2\n", 13)}}, [](const TempDir&) {},
       ExpandStatus::passedOver, "not used: holds a NUL byte"},
      {"RelativeUnderAbspath", {{"top.cnf", ".pragma abspath:true\n.include inc.cnf\n"}}, [](const TempDir&) {},
       ExpandStatus::doesNotParse, "does not parse (line 2)"},
      {"RelativeUnderAbspathInAnIncludedFile",
       {{"top.cnf", ".pragma abspath:true\n.include ROOT/one.cnf\n"}, {"one.cnf", "a = 1\n.include two.cnf\n"}},
       [](const TempDir&) {}, ExpandStatus::doesNotParse, "does not parse (line 2 of ROOT/one.cnf)"},
  };
  return all;
}

class Refused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(Refused, WithItsText) {
  const RefusedCase& c = GetParam();
  TempDir root;
  for (const auto& [name, text] : c.files) root.write(name, withRoot(text, root.path()));
  // Runs after the plain files are written, so that it can add to their folders.
  c.more(root);
  ExpandedConfig expanded;
  std::string error;
  EXPECT_EQ(expandIncludes(root / c.files.front().first, withRoot(c.files.front().second, root.path()), std::nullopt,
                           expanded, error),
            c.status);
  EXPECT_EQ(error, withRoot(c.error, root.path()));
}

INSTANTIATE_TEST_SUITE_P(Cases, Refused, ::testing::ValuesIn(refusedCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IncludeLimits, CountOfFiles) {
  TempDir root;
  std::string top;
  for (int i = 0; i < 5; ++i) {
    root.write("f" + std::to_string(i) + ".cnf", "v" + std::to_string(i) + " = 1\n");
    top += ".include " + (root / ("f" + std::to_string(i) + ".cnf")) + "\n";
  }
  IncludeLimits limits;
  // Five files against a bound of 4 are refused, and against 5 accepted: a count equal to the
  // bound is still allowed.
  limits.maxFiles = 4;
  ExpandedConfig expanded;
  std::string error;
  EXPECT_EQ(expandIncludes(root / "top.cnf", top, std::nullopt, expanded, error, limits), ExpandStatus::passedOver);
  EXPECT_EQ(error, "not used: more than 4 included files");
  limits.maxFiles = 5;
  EXPECT_EQ(expandIncludes(root / "top.cnf", top, std::nullopt, expanded, error, limits), ExpandStatus::ok) << error;
}

TEST(IncludeLimits, NamesInAFolder) {
  TempDir root;
  // None of these names ends in .cnf, so the refusal shows that the bound counts the names read
  // from the folder and not the files taken in.
  for (int i = 0; i < 5; ++i) root.write("conf.d/n" + std::to_string(i), "");
  IncludeLimits limits;
  limits.maxFolderNames = 6;  // five names, "." and ".."
  ExpandedConfig expanded;
  std::string error;
  const std::string top = ".include " + (root / "conf.d") + "\n";
  EXPECT_EQ(expandIncludes(root / "top.cnf", top, std::nullopt, expanded, error, limits), ExpandStatus::passedOver);
  EXPECT_EQ(error, "not used: .include " + (root / "conf.d") + ": more than 6 names");
  limits.maxFolderNames = 7;
  EXPECT_EQ(expandIncludes(root / "top.cnf", top, std::nullopt, expanded, error, limits), ExpandStatus::ok) << error;
}

TEST(IncludeLimits, BytesAllTogether) {
  TempDir root;
  // 40 characters and a newline make 41 bytes, which alone stay under the bound of 50.
  root.write("a.cnf", std::string(40, '#') + "\n");
  IncludeLimits limits;
  limits.maxBytes = 50;
  // This line has at least 15 bytes even without the root: 9 for the directive and its space, 5
  // for a.cnf and 1 for the newline. 41 + 15 = 56 passes 50, so the refusal fits a sum that counts
  // the top text as well.
  const std::string top = ".include " + (root / "a.cnf") + "\n";
  ExpandedConfig expanded;
  std::string error;
  EXPECT_EQ(expandIncludes(root / "top.cnf", top, std::nullopt, expanded, error, limits), ExpandStatus::passedOver);
  EXPECT_EQ(error, "not used: its included files pass 50 bytes");
}

}  // namespace
}  // namespace morvik::tls
