// The trust store's loader in this process, on layouts built below a
// temporary directory: each Linux family's places, the order they are tried
// in, the variables (empty counting as unset), and names that are not what
// they should be (FIFOs, directories where a file belongs and the reverse),
// none of which may block. A chain counts as trusted when the test service's
// localhost certificate verifies against the loaded store.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_service.h"
#include "trust/trust_store.h"

namespace morvik::trust {
namespace {

struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct StoreFree {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using Cert = std::unique_ptr<X509, X509Free>;
using Store = std::unique_ptr<X509_STORE, StoreFree>;

Cert readCert(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return nullptr;
  Cert cert(PEM_read_X509(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  return cert;
}

std::string caPem() { return test::readFile(test::certsDir() + "/ca.pem"); }
// A CA that did not issue the localhost certificate.
std::string otherPem() { return test::readFile(test::certsDir() + "/self-signed.pem"); }

// The name the test CA has in a hashed directory, without its suffix.
std::string caHash() {
  const Cert ca = readCert(test::certsDir() + "/ca.pem");
  // Without the certificates (their making has failed, and said so) the
  // tests fail on their own checks rather than crash, leaving their folders.
  if (!ca) return "no-test-ca";
  char hash[16];
  std::snprintf(hash, sizeof hash, "%08lx",
                X509_NAME_hash_ex(X509_get_subject_name(ca.get()), nullptr, nullptr, nullptr));
  return hash;
}

// X509_V_OK when the localhost certificate verifies against store.
// With intermediate, the chain of the leaf "chained" with the intermediate
// as the peer sends it.
int verdict(X509_STORE* store, bool intermediate = false) {
  const Cert leaf = readCert(test::certsDir() + (intermediate ? "/chained.pem" : "/localhost.pem"));
  if (!leaf) return X509_V_ERR_UNSPECIFIED;
  const Cert between = readCert(test::certsDir() + "/intermediate.pem");
  if (intermediate && !between) return X509_V_ERR_UNSPECIFIED;
  STACK_OF(X509)* sent = sk_X509_new_null();
  if (intermediate) sk_X509_push(sent, between.get());
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, store, leaf.get(), sent);
  const int result = X509_verify_cert(ctx) == 1 ? X509_V_OK : X509_STORE_CTX_get_error(ctx);
  X509_STORE_CTX_free(ctx);
  sk_X509_free(sent);
  return result;
}

int objectsIn(X509_STORE* store) { return sk_X509_OBJECT_num(X509_STORE_get0_objects(store)); }

// pem with encryption headers in its first block: OpenSSL asks a pass phrase
// for it unless told not to.
std::string encrypted(const std::string& pem) {
  std::string text = pem;
  const std::string begin = "-----BEGIN CERTIFICATE-----\n";
  text.insert(text.find(begin) + begin.size(),
              "Proc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00112233445566778899AABBCCDDEEFF\n\n");
  return text;
}

// A layout below root: files written, FIFOs, directories, links.
class Root {
 public:
  const std::string& path() const { return dir_.path(); }
  std::string at(const std::string& rel) const { return dir_ / rel; }
  void file(const std::string& rel, const std::string& bytes) const { test::writeFile(at(rel), bytes); }
  void fifo(const std::string& rel) const {
    mkdirs(rel);
    ASSERT_EQ(::mkfifo(at(rel).c_str(), 0644), 0) << rel;
  }
  void dir(const std::string& rel) const { mkdirs(rel + "/x"); }
  void link(const std::string& rel, const std::string& target) const {
    mkdirs(rel);
    ASSERT_EQ(::symlink(target.c_str(), at(rel).c_str()), 0) << rel;
  }

 private:
  void mkdirs(const std::string& rel) const {
    std::string path = dir_.path();
    std::size_t from = 0;
    for (std::size_t slash; (slash = rel.find('/', from)) != std::string::npos; from = slash + 1) {
      path += "/" + rel.substr(from, slash - from);
      ::mkdir(path.c_str(), 0755);
    }
  }
  test::TempDir dir_;
};

std::string missingText(const std::string& root) {
  return "tls: no trusted certificates found in " + root + "/etc/ssl/certs, " + root +
         "/etc/ssl/certs/ca-certificates.crt, " + root + "/etc/pki/tls/certs/ca-bundle.crt, " + root +
         "/etc/ssl/ca-bundle.pem, " + root + "/etc/ssl/cert.pem; set SSL_CERT_FILE or SSL_CERT_DIR";
}

struct LayoutCase {
  const char* name;
  std::function<void(const Root&)> build;
  // SSL_CERT_FILE and SSL_CERT_DIR, relative to the root ("" unset; a
  // leading "@" is a literal value).
  std::string certFile;
  std::string certDir;
  // The expected error with ROOT standing for the root, or "" for success.
  std::function<std::string(const std::string&)> error;
  int verdict = X509_V_OK;  // of the localhost certificate, on success
  bool lazy = false;        // nothing parsed before the first look-up
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

std::string none(const std::string&) { return ""; }

const std::string kHashedDir = "etc/ssl/certs";

const std::vector<LayoutCase>& layoutCases() {
  static const std::vector<LayoutCase> all{
      // ---- the system's places, no variable set
      {"DebianHashedDirectory",
       [](const Root& r) {
         r.file(kHashedDir + "/" + caHash() + ".0", caPem());
         r.file(kHashedDir + "/ca-certificates.crt", otherPem());  // not parsed: the directory suffices
       },
       "", "", none, X509_V_OK, true},
      {"DebianBundleOnly",
       [](const Root& r) {
         r.file(kHashedDir + "/ca-certificates.crt", caPem());
         r.file(kHashedDir + "/README", "no hashed names here\n");
       },
       "", "", none},
      {"FedoraPlaceOnly",
       [](const Root& r) {
         r.file("etc/pki/tls/certs/ca-bundle.crt", caPem());
         r.link("etc/ssl/certs", "../pki/tls/certs");  // a link to a directory without hashed names
       },
       "", "", none},
      {"OpenSuseCaBundle", [](const Root& r) { r.file("etc/ssl/ca-bundle.pem", caPem()); }, "", "", none},
      {"AlpineCertPem", [](const Root& r) { r.file("etc/ssl/cert.pem", caPem()); }, "", "", none},
      {"NothingThere", [](const Root&) {}, "", "", [](const std::string& root) { return missingText(root); }},
      {"FirstBundleIsUsedAlone",
       [](const Root& r) {
         r.file(kHashedDir + "/ca-certificates.crt", otherPem());
         r.file("etc/pki/tls/certs/ca-bundle.crt", caPem());
       },
       "", "", none, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
      {"UnusableBundlesArePassedOver",
       [](const Root& r) {
         r.fifo(kHashedDir + "/ca-certificates.crt");
         r.dir("etc/pki/tls/certs/ca-bundle.crt");
         r.file("etc/ssl/ca-bundle.pem", "");
         r.file("etc/ssl/cert.pem", caPem());
       },
       "", "", none},
      {"OnlyUnusableBundles",
       [](const Root& r) {
         r.fifo(kHashedDir + "/ca-certificates.crt");
         r.file("etc/ssl/cert.pem", "no certificates\n");
       },
       "", "", [](const std::string& root) { return missingText(root); }},
      // A hashed name counts only as a regular file holding a certificate:
      // a directory without one is passed over for the bundle.
      {"HashedNameThatIsAFifo",
       [](const Root& r) {
         r.fifo(kHashedDir + "/" + caHash() + ".0");
         r.file(kHashedDir + "/ca-certificates.crt", caPem());
       },
       "", "", none},
      {"DanglingHashedLinksBesideTheBundle",
       [](const Root& r) {
         r.link(kHashedDir + "/" + caHash() + ".0", "../../../usr/share/ca-certificates/missing.crt");
         r.link(kHashedDir + "/00000000.0", "/nonexistent/other.pem");
         r.file(kHashedDir + "/ca-certificates.crt", caPem());
       },
       "", "", none},
      {"DanglingHashedLinksAlone",
       [](const Root& r) { r.link(kHashedDir + "/" + caHash() + ".0", "/nonexistent/ca.pem"); }, "", "",
       [](const std::string& root) { return missingText(root); }},
      {"EmptyAndEncryptedHashedFilesBesideTheBundle",
       [](const Root& r) {
         r.file(kHashedDir + "/" + caHash() + ".0", "");
         r.file(kHashedDir + "/" + caHash() + ".1", encrypted(caPem()));
         r.file("etc/ssl/cert.pem", caPem());
       },
       "", "", none},
      // The bundle beside a populated directory: parsed when a chain needs
      // it, not before.
      {"BundleBesideThePopulatedDirectory",
       [](const Root& r) {
         r.file(kHashedDir + "/00000000.0", otherPem());
         r.file(kHashedDir + "/ca-certificates.crt", caPem());
       },
       "", "", none, X509_V_OK, true},
      {"FirstUsableBundleBesideThePopulatedDirectory",
       [](const Root& r) {
         r.file(kHashedDir + "/00000000.0", otherPem());
         r.fifo(kHashedDir + "/ca-certificates.crt");
         r.file("etc/pki/tls/certs/ca-bundle.crt", encrypted(caPem()));
         r.file("etc/ssl/cert.pem", caPem());
       },
       "", "", none, X509_V_OK, true},
      {"EncryptedHashedNameIsPassedOver",
       [](const Root& r) {
         r.file(kHashedDir + "/" + caHash() + ".0", encrypted(caPem()));
         r.file(kHashedDir + "/" + caHash() + ".1", caPem());
       },
       "", "", none, X509_V_OK, true},
      {"EncryptedBundleIsPassedOver",
       [](const Root& r) {
         r.file(kHashedDir + "/ca-certificates.crt", encrypted(caPem()));
         r.file("etc/ssl/cert.pem", caPem());
       },
       "", "", none},
      {"HashedNamesPastAFifoAndADirectory",
       [](const Root& r) {
         r.fifo(kHashedDir + "/" + caHash() + ".0");
         r.dir(kHashedDir + "/" + caHash() + ".1");
         r.file(kHashedDir + "/" + caHash() + ".2", caPem());
       },
       "", "", none, X509_V_OK, true},

      // ---- SSL_CERT_FILE
      {"CertFile", [](const Root& r) { r.file("ca.pem", caPem()); }, "ca.pem", "", none},
      {"CertFileWithTheSystemDirectory",
       [](const Root& r) {
         r.file("other.pem", otherPem());
         r.file(kHashedDir + "/" + caHash() + ".0", caPem());
       },
       "other.pem", "", none},
      {"CertFileReplacesTheBundles",
       [](const Root& r) {
         r.file("other.pem", otherPem());
         r.file(kHashedDir + "/ca-certificates.crt", caPem());
       },
       "other.pem", "", none, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
      {"CertFileFifo", [](const Root& r) { r.fifo("fifo"); }, "fifo", "",
       [](const std::string& root) { return "tls: cannot load SSL_CERT_FILE " + root + "/fifo: not a regular file"; }},
      {"CertFileDirectory", [](const Root& r) { r.dir("certs"); }, "certs", "",
       [](const std::string& root) {
         return "tls: cannot load SSL_CERT_FILE " + root + "/certs: a directory, not a regular file";
       }},
      {"CertFileMissing", [](const Root& r) { r.file(kHashedDir + "/ca-certificates.crt", caPem()); }, "missing.pem",
       "",
       [](const std::string& root) {
         return "tls: cannot load SSL_CERT_FILE " + root + "/missing.pem: no such file or directory";
       }},
      {"CertFileEncrypted", [](const Root& r) { r.file("enc.pem", otherPem() + encrypted(caPem())); }, "enc.pem", "",
       [](const std::string& root) {
         return "tls: cannot load SSL_CERT_FILE " + root +
                "/enc.pem: an encrypted PEM block (no pass phrase is asked for)";
       }},
      {"CertFileWithoutCertificates", [](const Root& r) { r.file("empty.pem", ""); }, "empty.pem", "",
       [](const std::string& root) {
         return "tls: cannot load SSL_CERT_FILE " + root + "/empty.pem: no certificate in it";
       }},

      // ---- SSL_CERT_DIR
      {"CertDir", [](const Root& r) { r.file("hashed/" + caHash() + ".0", caPem()); }, "", "hashed", none, X509_V_OK,
       true},
      {"CertDirReplacesTheSystemPlaces",
       [](const Root& r) {
         r.file("hashed/" + caHash() + "x", caPem());
         r.file("hashed/00000000.0", otherPem());
         r.file(kHashedDir + "/ca-certificates.crt", caPem());
       },
       "", "hashed", none, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, true},
      {"CertDirList",
       [](const Root& r) {
         r.file("one/00000000.0", otherPem());
         r.file("two/" + caHash() + ".0", caPem());
       },
       "", "@ROOT/one::ROOT/two:", none, X509_V_OK, true},
      {"CertDirWithCertFile",
       [](const Root& r) {
         r.file("ca.pem", caPem());
         r.dir("empty");
       },
       "ca.pem", "empty", none},
      {"CertDirWithoutHashedNames", [](const Root& r) { r.file("plain/ca.pem", caPem()); }, "", "plain",
       [](const std::string& root) { return "tls: no trusted certificates found in SSL_CERT_DIR " + root + "/plain"; }},
      {"CertDirThatIsAFile", [](const Root& r) { r.file("ca.pem", caPem()); }, "", "ca.pem",
       [](const std::string& root) {
         return "tls: cannot use SSL_CERT_DIR entry " + root + "/ca.pem: not a directory";
       }},
      {"CertDirThatIsAFifo", [](const Root& r) { r.fifo("fifo"); }, "", "fifo",
       [](const std::string& root) { return "tls: cannot use SSL_CERT_DIR entry " + root + "/fifo: not a directory"; }},
      {"CertDirMissing", [](const Root& r) { r.file("hashed/" + caHash() + ".0", caPem()); }, "",
       "@ROOT/hashed:ROOT/missing",
       [](const std::string& root) {
         return "tls: cannot use SSL_CERT_DIR entry " + root + "/missing: no such file or directory";
       }},
      {"CertDirHashedFifo", [](const Root& r) { r.fifo("hashed/" + caHash() + ".0"); }, "", "hashed",
       [](const std::string& root) {
         return "tls: no trusted certificates found in SSL_CERT_DIR " + root + "/hashed";
       }},
      {"CertDirDanglingLinksWithCertFile",
       [](const Root& r) {
         r.link("hashed/" + caHash() + ".0", "/nonexistent/ca.pem");
         r.file("ca.pem", caPem());
       },
       "ca.pem", "hashed", none},
  };
  return all;
}

std::string variable(const std::string& root, const std::string& value) {
  if (value.empty()) return "";
  if (value[0] != '@') return root + "/" + value;
  std::string out;
  for (std::size_t i = 1; i < value.size(); ++i) {
    if (value.compare(i, 4, "ROOT") == 0) {
      out += root;
      i += 3;
    } else {
      out += value[i];
    }
  }
  return out;
}

class TrustLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(TrustLayout, LoadsWhatItShould) {
  const LayoutCase& c = GetParam();
  Root root;
  c.build(root);
  const TrustVariables variables{variable(root.path(), c.certFile), variable(root.path(), c.certDir)};
  Store store(X509_STORE_new());
  std::string error;
  const bool loaded = loadTrustStore(store.get(), variables, systemTrustPlaces(root.path()), error);
  const std::string expected = c.error(root.path());
  if (!expected.empty()) {
    EXPECT_FALSE(loaded);
    EXPECT_EQ(error, expected);
    return;
  }
  ASSERT_TRUE(loaded) << error;
  if (c.lazy) {
    EXPECT_EQ(objectsIn(store.get()), 0);
  }
  EXPECT_EQ(verdict(store.get()), c.verdict) << X509_verify_cert_error_string(verdict(store.get()));
}

INSTANTIATE_TEST_SUITE_P(Cases, TrustLayout, ::testing::ValuesIn(layoutCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TrustLayout, DirectoryLookupLoadsOnlyWhatIsAskedFor) {
  Root root;
  root.file("hashed/" + caHash() + ".0", caPem());
  root.file("hashed/00000000.0", otherPem());
  Store store(X509_STORE_new());
  std::string error;
  ASSERT_TRUE(loadTrustStore(store.get(), {"", root.at("hashed")}, systemTrustPlaces(root.path()), error)) << error;
  EXPECT_EQ(verdict(store.get()), X509_V_OK);
  EXPECT_EQ(objectsIn(store.get()), 1);
  EXPECT_EQ(verdict(store.get()), X509_V_OK);  // the second time from the store itself
  EXPECT_EQ(objectsIn(store.get()), 1);
}

// A populated directory that has the issuers of a chain: the bundle beside
// it is never parsed, whether the peer sends an intermediate or not.
TEST(TrustLayout, BundleIsNotParsedWhileTheDirectoryAnswers) {
  for (const bool intermediate : {false, true}) {
    Root root;
    root.file(kHashedDir + "/" + caHash() + ".0", caPem());
    root.file(kHashedDir + "/ca-certificates.crt", otherPem() + caPem());
    Store store(X509_STORE_new());
    std::string error;
    ASSERT_TRUE(loadTrustStore(store.get(), {}, systemTrustPlaces(root.path()), error)) << error;
    EXPECT_EQ(verdict(store.get(), intermediate), X509_V_OK) << intermediate;
    EXPECT_EQ(objectsIn(store.get()), 1) << intermediate;
    EXPECT_EQ(verdict(store.get(), intermediate), X509_V_OK) << intermediate;
    EXPECT_EQ(objectsIn(store.get()), 1) << intermediate;
  }
}

// A CA added by hand to the bundle: found there once the directory has no
// issuer for the chain; the bundle is parsed once, and then what it brought
// stays in the store.
TEST(TrustLayout, BundleIsParsedOnceWhenTheDirectoryHasNoIssuer) {
  for (const bool intermediate : {false, true}) {
    Root root;
    root.file(kHashedDir + "/00000000.0", otherPem());
    root.file(kHashedDir + "/ca-certificates.crt", otherPem() + caPem());
    Store store(X509_STORE_new());
    std::string error;
    ASSERT_TRUE(loadTrustStore(store.get(), {}, systemTrustPlaces(root.path()), error)) << error;
    EXPECT_EQ(objectsIn(store.get()), 0);
    EXPECT_EQ(verdict(store.get(), intermediate), X509_V_OK) << intermediate;
    EXPECT_EQ(objectsIn(store.get()), 2) << intermediate;  // the bundle's two
    ::unlink(root.at(kHashedDir + "/ca-certificates.crt").c_str());
    EXPECT_EQ(verdict(store.get(), intermediate), X509_V_OK) << intermediate;
  }
}

// A chain no place can complete: the bundle, read once, lacks the issuer's
// name, so it is not parsed, and the next chain does not read it again.
TEST(TrustLayout, UntrustedChainReadsTheBundleOnce) {
  Root root;
  root.file(kHashedDir + "/00000000.0", caPem());
  root.file(kHashedDir + "/ca-certificates.crt", otherPem());
  Store store(X509_STORE_new());
  std::string error;
  ASSERT_TRUE(loadTrustStore(store.get(), {}, systemTrustPlaces(root.path()), error)) << error;
  EXPECT_EQ(verdict(store.get()), X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
  EXPECT_EQ(objectsIn(store.get()), 0);
  root.file(kHashedDir + "/ca-certificates.crt", caPem());
  EXPECT_EQ(verdict(store.get()), X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
  EXPECT_EQ(objectsIn(store.get()), 0);
}

TEST(TrustLayout, SystemPlacesInTheirOrder) {
  const TrustPlaces places = systemTrustPlaces();
  EXPECT_EQ(places.hashedDirs, std::vector<std::string>{"/etc/ssl/certs"});
  EXPECT_EQ(places.bundles,
            (std::vector<std::string>{"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
                                      "/etc/ssl/ca-bundle.pem", "/etc/ssl/cert.pem"}));
}

TEST(TrustLayout, EmptyVariablesCountAsUnset) {
  struct Saved {
    const char* name;
    std::optional<std::string> value;
  };
  std::vector<Saved> saved;
  for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR"}) {
    const char* value = std::getenv(name);
    saved.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
    ::setenv(name, "", 1);
  }
  const TrustVariables variables = trustVariablesFromEnvironment();
  for (const Saved& s : saved) {
    if (s.value)
      ::setenv(s.name, s.value->c_str(), 1);
    else
      ::unsetenv(s.name);
  }
  EXPECT_EQ(variables.certFile, "");
  EXPECT_EQ(variables.certDir, "");

  Root root;
  root.file("etc/ssl/cert.pem", caPem());
  Store store(X509_STORE_new());
  std::string error;
  ASSERT_TRUE(loadTrustStore(store.get(), variables, systemTrustPlaces(root.path()), error)) << error;
  EXPECT_EQ(verdict(store.get()), X509_V_OK);
}

TEST(TrustLayout, OddPathsStayOnOneLine) {
  Root root;
  root.fifo("a\nb");
  Store store(X509_STORE_new());
  std::string error;
  EXPECT_FALSE(loadTrustStore(store.get(), {root.at("a\nb"), ""}, systemTrustPlaces(root.path()), error));
  EXPECT_EQ(error, "tls: cannot load SSL_CERT_FILE \"" + root.path() + "/a\\nb\": not a regular file");
}

}  // namespace
}  // namespace morvik::trust
