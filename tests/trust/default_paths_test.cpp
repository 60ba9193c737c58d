// The system's hashed directory and its bundle trusted together, with no
// variable set, must give the verdict of OpenSSL's default paths
// (openssl verify -CAfile BUNDLE -CApath DIR): for a name the bundle holds,
// the bundle's certificates are the candidates, the directory's copies of
// that name are not. Each case puts certificates of one name in both
// places: expired and not-yet-valid copies, another key, cross-signed
// roots, and TRUSTED CERTIFICATE blocks that trust or reject server use.
// The certificates are made here, in memory; where the openssl command is
// there, its verdict on the same files is checked too.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "trust/trust_store.h"

namespace morvik::trust {
namespace {

struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct StoreFree {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Cert = std::unique_ptr<X509, X509Free>;
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

constexpr long kDay = 24 * 3600;

// A certificate of subject cn with key, issued by issuer (nullptr: itself),
// valid from `from` to `to` seconds from now, a CA unless leaf.
Cert makeCert(const std::string& cn, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, long from, long to, bool leaf,
              long serial) {
  Cert cert(X509_new());
  X509_set_version(cert.get(), X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_time_adj_ex(X509_getm_notBefore(cert.get()), 0, from, nullptr);
  X509_time_adj_ex(X509_getm_notAfter(cert.get()), 0, to, nullptr);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
  X509_set_pubkey(cert.get(), key);
  X509V3_CTX v3;
  X509V3_set_ctx(&v3, issuer != nullptr ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
  const std::vector<std::pair<int, const char*>> extensions =
      leaf ? std::vector<std::pair<int, const char*>>{{NID_basic_constraints, "critical,CA:FALSE"},
                                                      {NID_key_usage, "critical,digitalSignature"},
                                                      {NID_ext_key_usage, "serverAuth"},
                                                      {NID_subject_key_identifier, "hash"},
                                                      {NID_authority_key_identifier, "keyid"},
                                                      {NID_subject_alt_name, "DNS:www.example.com"}}
           : std::vector<std::pair<int, const char*>>{{NID_basic_constraints, "critical,CA:TRUE"},
                                                      {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                                      {NID_subject_key_identifier, "hash"}};
  for (const auto& [nid, value] : extensions) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  if (issuer != nullptr && !leaf) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, NID_authority_key_identifier, "keyid");
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256());
  return cert;
}

// PEM text of cert; with trust or reject set (server use), a TRUSTED
// CERTIFICATE block.
enum class Aux { none, trustServers, rejectServers, trustClientsOnly };
std::string pem(X509* cert, Aux aux = Aux::none) {
  Cert copy(X509_dup(cert));
  if (aux == Aux::trustServers) X509_add1_trust_object(copy.get(), OBJ_nid2obj(NID_server_auth));
  if (aux == Aux::rejectServers) X509_add1_reject_object(copy.get(), OBJ_nid2obj(NID_server_auth));
  if (aux == Aux::trustClientsOnly) X509_add1_trust_object(copy.get(), OBJ_nid2obj(NID_client_auth));
  std::unique_ptr<BIO, BioFree> out(BIO_new(BIO_s_mem()));
  if (aux == Aux::none) {
    PEM_write_bio_X509(out.get(), copy.get());
  } else {
    PEM_write_bio_X509_AUX(out.get(), copy.get());
  }
  char* data = nullptr;
  const long size = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// The certificates of the cases: one root name ("paths root") in several
// copies, an older root that cross-signs it, and a leaf below the root's key.
struct Certs {
  Key rootKey{EVP_EC_gen("P-256")};
  Key otherKey{EVP_EC_gen("P-256")};
  Key oldKey{EVP_EC_gen("P-256")};
  Key leafKey{EVP_EC_gen("P-256")};
  Cert root = makeCert("paths root", rootKey.get(), nullptr, nullptr, -kDay, 30 * kDay, false, 1);
  Cert expired = makeCert("paths root", rootKey.get(), nullptr, nullptr, -30 * kDay, -kDay, false, 2);
  Cert future = makeCert("paths root", rootKey.get(), nullptr, nullptr, kDay, 30 * kDay, false, 3);
  Cert otherKeyRoot = makeCert("paths root", otherKey.get(), nullptr, nullptr, -kDay, 30 * kDay, false, 4);
  Cert old = makeCert("paths old root", oldKey.get(), nullptr, nullptr, -kDay, 30 * kDay, false, 5);
  Cert cross = makeCert("paths root", rootKey.get(), old.get(), oldKey.get(), -kDay, 30 * kDay, false, 6);
  Cert leaf = makeCert("www.example.com", leafKey.get(), root.get(), rootKey.get(), -kDay, 30 * kDay, true, 7);
};

const Certs& certs() {
  static const Certs all;
  return all;
}

std::string hashOf(X509* cert) {
  char hash[16];
  std::snprintf(hash, sizeof hash, "%08lx", X509_NAME_hash_ex(X509_get_subject_name(cert), nullptr, nullptr, nullptr));
  return hash;
}

struct PathsCase {
  const char* name;
  std::function<std::string()> directory;  // the PEM text at the root's hashed name
  std::function<std::string()> bundle;     // ca-certificates.crt
  int verdict;                             // OpenSSL's, on the leaf alone
};

void PrintTo(const PathsCase& c, std::ostream* os) { *os << c.name; }

const std::vector<PathsCase>& pathsCases() {
  const auto of = [](Cert Certs::*which, Aux aux = Aux::none) {
    return [which, aux] { return pem((certs().*which).get(), aux); };
  };
  using C = Certs;
  const auto both = [](std::function<std::string()> a, std::function<std::string()> b) {
    return [a, b] { return a() + b(); };
  };
  static const std::vector<PathsCase> all{
      {"SameRootInBoth", of(&C::root), of(&C::root), X509_V_OK},
      {"ExpiredCopyInTheDirectory", of(&C::expired), of(&C::root), X509_V_OK},
      {"ExpiredCopyInTheBundle", of(&C::root), of(&C::expired), X509_V_ERR_CERT_HAS_EXPIRED},
      {"NotYetValidCopyInTheDirectory", of(&C::future), of(&C::root), X509_V_OK},
      {"NotYetValidCopyInTheBundle", of(&C::root), of(&C::future), X509_V_ERR_CERT_NOT_YET_VALID},
      {"BothCopiesInTheBundle", of(&C::root), both(of(&C::expired), of(&C::root)), X509_V_OK},
      {"OtherKeyInTheDirectory", of(&C::otherKeyRoot), of(&C::root), X509_V_OK},
      {"OtherKeyInTheBundle", of(&C::root), of(&C::otherKeyRoot), X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
      {"RejectedInTheBundle", of(&C::root), of(&C::root, Aux::rejectServers), X509_V_ERR_CERT_REJECTED},
      {"RejectedInTheDirectory", of(&C::root, Aux::rejectServers), of(&C::root), X509_V_OK},
      {"RejectedInBoth", of(&C::root, Aux::rejectServers), of(&C::root, Aux::rejectServers), X509_V_ERR_CERT_REJECTED},
      {"TrustedForServersInTheBundle", of(&C::root), of(&C::root, Aux::trustServers), X509_V_OK},
      {"TrustedForClientsOnlyInTheBundle", of(&C::root), of(&C::root, Aux::trustClientsOnly), X509_V_ERR_CERT_REJECTED},
      {"TrustedForClientsOnlyInTheDirectory", of(&C::root, Aux::trustClientsOnly), of(&C::root), X509_V_OK},
      {"CrossSignedInTheDirectory", of(&C::cross), both(of(&C::root), of(&C::old)), X509_V_OK},
      {"CrossSignedInTheBundleWithItsRoot", of(&C::root), both(of(&C::cross), of(&C::old)), X509_V_OK},
      {"CrossSignedInTheBundleWithoutItsRoot", of(&C::root), of(&C::cross), X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT},
  };
  return all;
}

// The leaf's verdict against store, checked for server use.
int verdict(X509_STORE* store) {
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, store, certs().leaf.get(), nullptr);
  X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_SSL_SERVER);
  const int result = X509_verify_cert(ctx) == 1 ? X509_V_OK : X509_STORE_CTX_get_error(ctx);
  X509_STORE_CTX_free(ctx);
  return result;
}

// The openssl command's verdict on the same files: the code of its first
// error, X509_V_OK, or -1 when the command is not there.
int opensslVerdict(const std::string& bundle, const std::string& dir, const std::string& leaf) {
  const std::string openssl = test::findOnPath("openssl");
  if (openssl.empty()) return -1;
  test::RunOptions options;
  options.args = {"verify", "-purpose", "sslserver", "-CAfile", bundle, "-CApath", dir, leaf};
  options.env = test::currentEnv();
  options.hangGuardSeconds = 15;
  const test::RunResult run = test::runProgram(openssl, options);
  if (run.out.find(": OK\n") != std::string::npos) return X509_V_OK;
  const std::string both = run.out + run.err;
  const std::size_t at = both.find("error ");
  return at == std::string::npos ? -2 : std::atoi(both.c_str() + at + 6);
}

class DefaultPaths : public ::testing::TestWithParam<PathsCase> {};

TEST_P(DefaultPaths, GiveOpenSslsVerdict) {
  const PathsCase& c = GetParam();
  test::TempDir root;
  const std::string dir = root / "etc/ssl/certs";
  test::writeFile(dir + "/" + hashOf(certs().root.get()) + ".0", c.directory());
  const std::string bundle = root.write("etc/ssl/certs/ca-certificates.crt", c.bundle());
  std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
  std::string error;
  ASSERT_TRUE(loadTrustStore(store.get(), TrustVariables{}, systemTrustPlaces(root.path()), error)) << error;
  EXPECT_EQ(verdict(store.get()), c.verdict) << X509_verify_cert_error_string(verdict(store.get()));

  const int theirs = opensslVerdict(bundle, dir, root.write("leaf.pem", pem(certs().leaf.get())));
  if (theirs == -1) GTEST_SKIP() << "no openssl command to compare with";
  EXPECT_EQ(theirs, c.verdict) << "the openssl command's verdict";
}

INSTANTIATE_TEST_SUITE_P(Cases, DefaultPaths, ::testing::ValuesIn(pathsCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morvik::trust
