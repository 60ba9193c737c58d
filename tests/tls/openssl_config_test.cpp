// The choice and the load of the OpenSSL configuration file, in a library
// context of each case's own: OPENSSL_CONF (empty counting as unset), the
// system's places in their order, and files that cannot be used, none of
// which may block or stop the client unless the file asks for it.
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tls/openssl_config.h"

namespace morvik::tls {
namespace {

// Builds a small file tree under a temporary root for each table entry, has loadOpenSslConfig
// choose and load a file from it, and compares the chosen path, the status and the error text. The
// tree is built first, since the choice depends on what is on disk at the call. The root is known
// only at run time, so expected errors are written with ROOT and filled in by withRoot. The system
// places are moved below the same root, which keeps the machine's own configuration out of the
// result.
struct LibCtxFree {
  void operator()(OSSL_LIB_CTX* ctx) const { OSSL_LIB_CTX_free(ctx); }
};

const char kPlain[] = "# nothing but a comment\nname = value\n";
// This parses, but init names a module that OpenSSL does not have, so the failure comes while
// modules are loaded and not while lines are read.
const char kUnknownModule[] = "openssl_conf = init\n[init]\nnone_such_module = none_such\n[none_such]\nx = 1\n";

struct ConfigCase {
  const char* name;
  std::function<void(const test::TempDir&)> build;
  std::string variable;  // OPENSSL_CONF below the root; "" unset
  std::string file;      // the file chosen, below the root; "" none
  bool loaded;
  std::string error;  // with ROOT for the root; "" none
  // Set where a module fails and the file has config_diagnostics = 1. FifoInAnIncludedFolder has
  // that line too and stays false: its failure lies in reading the file, not in a module.
  bool fatal = false;
  bool errorIsPrefix = false;  // the rest is OpenSSL's own text
};

void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

// The .keep file is needed because mkfifo makes no folders. A failed ASSERT returns from this
// helper only; the test goes on, marked as failed.
void fifo(const test::TempDir& root, const std::string& rel) {
  root.write(rel + ".keep", "");  // its folder
  ASSERT_EQ(::mkfifo((root / rel).c_str(), 0644), 0);
}

const std::vector<ConfigCase>& configCases() {
  static const std::vector<ConfigCase> all{
      {"NoneThere", [](const test::TempDir&) {}, "", "", false, ""},
      {"DebianPlace", [](const test::TempDir& r) { r.write("etc/ssl/openssl.cnf", kPlain); }, "", "etc/ssl/openssl.cnf",
       true, ""},
      {"FedoraPlace", [](const test::TempDir& r) { r.write("etc/pki/tls/openssl.cnf", kPlain); }, "",
       "etc/pki/tls/openssl.cnf", true, ""},
      {"FirstPlaceWins",
       [](const test::TempDir& r) {
         r.write("etc/ssl/openssl.cnf", kPlain);
         // A broken second file makes a wrong choice visible: were it read, the load would fail
         // with a parse error.
         r.write("etc/pki/tls/openssl.cnf", "[broken\n");
       },
       "", "etc/ssl/openssl.cnf", true, ""},
      {"PlaceThatIsAFifoIsPassedOver",
       [](const test::TempDir& r) {
         r.write("etc/ssl/x", "");
         // Among the system's places a FIFO is skipped without an error text; named by
         // OPENSSL_CONF, as in VariableFifo, it is reported.
         fifo(r, "etc/ssl/openssl.cnf");
         r.write("etc/pki/tls/openssl.cnf", kPlain);
       },
       "", "etc/pki/tls/openssl.cnf", true, ""},
      {"Variable", [](const test::TempDir& r) { r.write("my.cnf", kPlain); }, "my.cnf", "my.cnf", true, ""},
      {"VariableTakesThePlaceOfTheSystems",
       [](const test::TempDir& r) {
         r.write("my.cnf", kPlain);
         // Broken so that reading it would show. VariableMissing covers the other side: a good
         // file here does not step in when the variable names a missing one.
         r.write("etc/ssl/openssl.cnf", "[broken\n");
       },
       "my.cnf", "my.cnf", true, ""},
      {"VariableFifo", [](const test::TempDir& r) { fifo(r, "fifo"); }, "fifo", "fifo", false,
       "tls: OPENSSL_CONF ROOT/fifo not used: not a regular file"},
      {"VariableDirectory", [](const test::TempDir& r) { r.write("conf.d/x", ""); }, "conf.d", "conf.d", false,
       "tls: OPENSSL_CONF ROOT/conf.d not used: a directory, not a regular file"},
      {"VariableMissing", [](const test::TempDir& r) { r.write("etc/ssl/openssl.cnf", kPlain); }, "missing.cnf",
       "missing.cnf", false, "tls: OPENSSL_CONF ROOT/missing.cnf not used: no such file or directory"},
      {"DoesNotParse", [](const test::TempDir& r) { r.write("my.cnf", "a = 1\n[broken\n"); }, "my.cnf", "my.cnf", false,
       "tls: OpenSSL configuration ROOT/my.cnf does not parse (line 2)"},
      {"ModuleFails", [](const test::TempDir& r) { r.write("my.cnf", kUnknownModule); }, "my.cnf", "my.cnf", false,
       "tls: OpenSSL configuration ROOT/my.cnf does not load: ", false, true},
      {"Include",
       [](const test::TempDir& r) {
         r.write("my.cnf", ".include " + (r / "conf.d") + "\n.include = " + (r / "inc.cnf") + "\n");
         r.write("conf.d/a.cnf", kPlain);
         r.write("inc.cnf", kPlain);
       },
       "my.cnf", "my.cnf", true, ""},
      {"IncludedFifo",
       [](const test::TempDir& r) {
         r.write("my.cnf", ".include " + (r / "fifo") + "\n");
         // Nothing writes to this FIFO, so a plain open for reading would wait without end and
         // hang the test.
         fifo(r, "fifo");
       },
       "my.cnf", "my.cnf", false, "tls: OpenSSL configuration ROOT/my.cnf not used: not read within 500 ms"},
      {"FifoInAnIncludedFolder",
       [](const test::TempDir& r) {
         r.write("etc/ssl/openssl.cnf", "config_diagnostics = 1\n.include " + (r / "conf.d") + "\n");
         fifo(r, "conf.d/a.cnf");
       },
       "", "etc/ssl/openssl.cnf", false,
       "tls: OpenSSL configuration ROOT/etc/ssl/openssl.cnf not used: not read within 500 ms"},
      {"IncludedFileDoesNotParse",
       [](const test::TempDir& r) {
         r.write("my.cnf", "a = 1\n.include " + (r / "inc.cnf") + "\n");
         r.write("inc.cnf", "b = 2\n[broken\n");
       },
       "my.cnf", "my.cnf", false, "tls: OpenSSL configuration ROOT/my.cnf does not parse (line 4)"},
      {"ProviderModuleFifo",
       [](const test::TempDir& r) {
         // OpenSSL goes from init through prov and mine_sect to module, the path of a shared
         // object. Opening that path would block on the FIFO, so the case expects an error that
         // names it.
         r.write("my.cnf",
                 "openssl_conf = init\n[init]\nproviders = prov\n[prov]\nmine = mine_sect\n"
                 "[mine_sect]\nmodule = " +
                     (r / "fifo") + "\nactivate = 1\n");
         fifo(r, "fifo");
       },
       "my.cnf", "my.cnf", false,
       "tls: OpenSSL configuration ROOT/my.cnf does not load: provider module ROOT/fifo: not a regular file"},
      {"ProviderModuleFifoWithDiagnostics",
       [](const test::TempDir& r) {
         // OpenSSL drops a suffix such as .1 from a module name and a prefix such as x. from a
         // provider name, so this is the previous layout in another spelling and the path must
         // still be found.
         r.write("my.cnf",
                 "config_diagnostics = 1\nopenssl_conf = init\n[init]\nproviders.1 = prov\n[prov]\n"
                 "x.mine = mine_sect\n[mine_sect]\nmodule = " +
                     (r / "fifo") + "\n");
         fifo(r, "fifo");
       },
       "my.cnf", "my.cnf", false,
       "tls: OpenSSL configuration ROOT/my.cnf does not load: provider module ROOT/fifo: not a regular file", true},
      {"ModuleOfAnotherNameIsNotLoaded",
       [](const test::TempDir& r) {
         // For a module it does not know, OpenSSL can load the shared object named by path.
         // Following it here would open the FIFO; the case wants OpenSSL's own error text in its
         // place.
         r.write("my.cnf", "openssl_conf = init\n[init]\nnone_such = sect\n[sect]\npath = " + (r / "fifo") + "\n");
         fifo(r, "fifo");
       },
       "my.cnf", "my.cnf", false, "tls: OpenSSL configuration ROOT/my.cnf does not load: ", false, true},
#ifndef OPENSSL_NO_ENGINE
      {"Engine",
       [](const test::TempDir& r) {
         r.write("my.cnf",
                 "openssl_conf = init\n[init]\nengines = eng\n[eng]\nmine = mine_sect\n"
                 "[mine_sect]\ndynamic_path = " +
                     (r / "fifo") + "\n");
         fifo(r, "fifo");
       },
       "my.cnf", "my.cnf", false,
       "tls: OpenSSL configuration ROOT/my.cnf does not load: engines, which the client does not load"},
#endif
      {"ModuleFailsWithDiagnostics",
       [](const test::TempDir& r) { r.write("my.cnf", std::string("config_diagnostics = 1\n") + kUnknownModule); },
       "my.cnf", "my.cnf", false, "tls: OpenSSL configuration ROOT/my.cnf does not load: ", true, true},
  };
  return all;
}

// Each pass searches from the start again and ends when no ROOT is left, so the root's own path
// must not hold that word.
std::string withRoot(const std::string& text, const std::string& root) {
  std::string out = text;
  for (std::size_t at; (at = out.find("ROOT")) != std::string::npos;) out.replace(at, 4, root);
  return out;
}

class OpenSslConfig : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(OpenSslConfig, ChosenAndLoaded) {
  const ConfigCase& c = GetParam();
  test::TempDir root;
  c.build(root);
  // Declared after root, so the context is freed while the files still exist.
  std::unique_ptr<OSSL_LIB_CTX, LibCtxFree> libctx(OSSL_LIB_CTX_new());
  ASSERT_NE(libctx, nullptr);
  std::string file;
  std::string loadError;
  const ConfigStatus status = loadOpenSslConfig(c.variable.empty() ? "" : root / c.variable,
                                                systemConfigPlaces(root.path()), file, loadError, libctx.get());
  // The path is reported even when the load fails, as for a missing file named by the variable.
  EXPECT_EQ(file, c.file.empty() ? "" : root / c.file);
  EXPECT_EQ(status == ConfigStatus::loaded, c.loaded) << loadError;
  EXPECT_EQ(status == ConfigStatus::none, c.file.empty());
  const std::string error = withRoot(c.error, root.path());
  if (c.errorIsPrefix) {
    EXPECT_EQ(loadError.substr(0, error.size()), error) << loadError;
    // Strictly longer: the part that OpenSSL supplies must not be empty.
    EXPECT_GT(loadError.size(), error.size());
  } else {
    EXPECT_EQ(loadError, error);
  }
  EXPECT_EQ(loadError.find('\n'), std::string::npos);
  EXPECT_EQ(status == ConfigStatus::fatal, c.fatal);
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenSslConfig, ::testing::ValuesIn(configCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OpenSslConfigPlaces, InTheirOrder) {
  EXPECT_EQ(systemConfigPlaces(), (std::vector<std::string>{"/etc/ssl/openssl.cnf", "/etc/pki/tls/openssl.cnf"}));
}

}  // namespace
}  // namespace morvik::tls
