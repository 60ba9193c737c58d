// The client's chain checks on a table of chains made with openssl
// (make_chains.sh, once per process): each strict rule broken once and
// refused with OpenSSL's own text, the host name against the issuing CAs'
// name constraints, and a chain shaped like the common public ones
// accepted. Each chain runs through verifyChain with the parameters the
// client's connections have (strict flags, the server purpose, the host
// flags and the host).
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "trust/chain_rules.h"

#ifndef MORVIK_MAKE_CHAINS
#error "MORVIK_MAKE_CHAINS must give the path of the chain maker"
#endif

namespace morvik::trust {
namespace {

struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Cert = std::unique_ptr<X509, X509Free>;

// Runs the chain script once in the constructor and keeps its output folder for as long as the
// object lives. The constructor's body may use dir although dir is declared below it, because
// members are initialised before the body runs. A failed script doesn't throw: it leaves its
// output in error, which a test has to look at before using the files.
struct Chains {
  Chains() {
    test::RunOptions make;
    make.args = {MORVIK_MAKE_CHAINS, dir / "chains"};
    make.env = {"PATH=/usr/bin:/bin"};
    const test::RunResult made = test::runProgram("/bin/sh", make);
    if (!made.exited || made.status != 0) error = "make_chains.sh failed: " + made.out + made.err + made.spawnError;
  }
  test::TempDir dir;
  std::string error;
};

// The first call runs the script and later calls get the same object, so the folder stays until
// the process ends.
const Chains& chains() {
  static const Chains made;
  return made;
}

// Gives null both when the file can't be opened and when it holds no readable PEM certificate. The
// name is the file's stem: "leaf-root" reads chains/leaf-root.pem in the temporary folder.
Cert readCert(const std::string& name) {
  FILE* f = std::fopen((chains().dir / ("chains/" + name + ".pem")).c_str(), "r");
  if (f == nullptr) return nullptr;
  Cert cert(PEM_read_X509(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  return cert;
}

// X509_V_OK, or the error that verifyChain sets, for leaf below intermediate
// (none when empty) below the trusted root, as the client checks host.
int verdict(const std::string& root, const std::string& intermediate, const std::string& leaf,
            const std::string& host) {
  const Cert trusted = readCert(root);
  const Cert between = intermediate.empty() ? nullptr : readCert(intermediate);
  const Cert served = readCert(leaf);
  // -1 is no value the case table expects, so a certificate that can't be read fails its case
  // instead of passing as some refusal. A null between counts as a failure only when an
  // intermediate was named.
  if (!trusted || !served || (!intermediate.empty() && !between)) return -1;
  X509_STORE* store = X509_STORE_new();
  // The store takes a reference of its own, so trusted still frees its own one at the end of the
  // function.
  X509_STORE_add_cert(store, trusted.get());
  STACK_OF(X509)* sent = sk_X509_new_null();
  // The push takes no reference: between remains the owner, which is why the stack is later
  // released with sk_X509_free and not with a call that frees its elements too.
  if (between) sk_X509_push(sent, between.get());
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, store, served.get(), sent);
  // The purpose, flags and host are set after X509_STORE_CTX_init, because init sets up the
  // context's parameters afresh and would drop anything set earlier.
  X509_STORE_CTX_set_default(ctx, "ssl_server");
  // A get0 pointer belongs to ctx, so param is not freed here and is dead once ctx is.
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
  X509_VERIFY_PARAM_set_flags(param, kStrictVerifyFlags);
  // With these flags a wildcard has to be a whole label ("*.example.com", not "w*.example.com"),
  // and the subject's common name is never used in place of an alternative name.
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
  X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
  // The error is read here because it goes away with ctx; ctx in turn is freed before the stack
  // and the store it points to.
  const int result = verifyChain(ctx, nullptr) == 1 ? X509_V_OK : X509_STORE_CTX_get_error(ctx);
  X509_STORE_CTX_free(ctx);
  sk_X509_free(sent);
  X509_STORE_free(store);
  return result;
}

// The root, intermediate and leaf are file stems for readCert. A row with "" as intermediate, such
// as LeafStraightFromTheRoot, is verified with an empty stack of sent certificates.
struct ChainCase {
  const char* name;
  const char* root;
  const char* intermediate;  // "" for a leaf straight from the root
  const char* leaf;
  const char* host;
  int error;
  const char* text;  // OpenSSL's text for error
};

// Most refused rows differ from an accepted one in a single property, so the expected code points
// at the rule that fired. The name constraint rows vary the host as well: below
// intermediate-excludes the same leaf is refused for bad.example.com and accepted for
// good.example.com, so the verdict depends on the host asked for and not just on the names in the
// leaf.
const std::vector<ChainCase>& chainCases() {
  static const std::vector<ChainCase> all{
      {"PublicShape", "root", "intermediate", "leaf-intermediate", "www.example.com", X509_V_OK, "ok"},
      {"PublicShapeByWildcard", "root", "intermediate", "leaf-intermediate", "mail.example.com", X509_V_OK, "ok"},
      {"LeafStraightFromTheRoot", "root", "", "leaf-root", "www.example.com", X509_V_OK, "ok"},
      {"LeafWithoutAuthorityKeyId", "root", "intermediate", "leaf-no-akid", "www.example.com",
       X509_V_ERR_MISSING_AUTHORITY_KEY_IDENTIFIER, "Missing Authority Key Identifier"},
      {"IntermediateWithoutAuthorityKeyId", "root", "intermediate-no-akid", "leaf-intermediate-no-akid",
       "www.example.com", X509_V_ERR_MISSING_AUTHORITY_KEY_IDENTIFIER, "Missing Authority Key Identifier"},
      {"RootWithoutSubjectKeyId", "root-no-skid", "", "leaf-root-no-skid", "www.example.com",
       X509_V_ERR_MISSING_SUBJECT_KEY_IDENTIFIER, "Missing Subject Key Identifier"},
      {"IntermediateWithoutSubjectKeyId", "root", "intermediate-no-skid", "leaf-intermediate-no-skid",
       "www.example.com", X509_V_ERR_MISSING_SUBJECT_KEY_IDENTIFIER, "Missing Subject Key Identifier"},
      {"RootWithoutBasicConstraints", "root-no-bc", "", "leaf-root-no-bc", "www.example.com", X509_V_ERR_INVALID_CA,
       "invalid CA certificate"},
      {"RootWithBasicConstraintsNotCritical", "root-bc-not-critical", "", "leaf-root-bc-not-critical",
       "www.example.com", X509_V_ERR_CA_BCONS_NOT_CRITICAL, "Basic Constraints of CA cert not marked critical"},
      {"LeafWithKeyCertSign", "root", "intermediate", "leaf-key-cert-sign", "www.example.com",
       X509_V_ERR_KU_KEY_CERT_SIGN_INVALID_FOR_NON_CA, "Key usage keyCertSign invalid for non-CA cert"},
      {"EmptySubjectWithNonCriticalAltName", "root", "intermediate", "leaf-empty-subject", "www.example.com",
       X509_V_ERR_EMPTY_SUBJECT_SAN_NOT_CRITICAL, "Subject empty and Subject Alt Name extension not critical"},
      {"EmptySubjectWithCriticalAltName", "root", "intermediate", "leaf-empty-subject-critical-san", "www.example.com",
       X509_V_OK, "ok"},
      // name constraints: the wildcard leaf "*.example.com" below a CA that
      // excludes bad.example.com (or only the names below it)
      {"WildcardOverAnExcludedName", "root", "intermediate-excludes", "leaf-intermediate-excludes", "bad.example.com",
       X509_V_ERR_EXCLUDED_VIOLATION, "excluded subtree violation"},
      {"WildcardOverAnExcludedNameInCapitals", "root", "intermediate-excludes", "leaf-intermediate-excludes",
       "BAD.Example.COM", X509_V_ERR_EXCLUDED_VIOLATION, "excluded subtree violation"},
      {"WildcardBesideAnExcludedName", "root", "intermediate-excludes", "leaf-intermediate-excludes",
       "good.example.com", X509_V_OK, "ok"},
      {"WildcardOverANameWhoseSubdomainsAreExcluded", "root", "intermediate-excludes-subdomains",
       "leaf-intermediate-excludes-subdomains", "bad.example.com", X509_V_OK, "ok"},
      {"NameOutsidePermittedSubtrees", "root", "intermediate-permits", "leaf-outside-permitted", "www.example.net",
       X509_V_ERR_PERMITTED_VIOLATION, "permitted subtree violation"},
      {"NameInsidePermittedSubtrees", "root", "intermediate-permits", "leaf-intermediate-permits", "www.example.com",
       X509_V_OK, "ok"},
  };
  return all;
}

// One test over the whole table: the chains are made once, in this process.
TEST(StrictChains, AreJudgedAsTheClientJudgesThem) {
  // Stops here when the script failed; otherwise each row would report -1 and hide the script's
  // own output.
  ASSERT_EQ(chains().error, "");
  for (const ChainCase& c : chainCases()) {
    // Names the row in a failure message, as the rows share one test; the EXPECT checks below let
    // the remaining rows run after a failure.
    SCOPED_TRACE(c.name);
    const int result = verdict(c.root, c.intermediate, c.leaf, c.host);
    EXPECT_EQ(result, c.error) << X509_verify_cert_error_string(result);
    // Compares the wording as well as the code, so a library that words an error differently fails
    // here even when the verdict is the same.
    EXPECT_STREQ(X509_verify_cert_error_string(result), c.text);
  }
}

TEST(DnsNameWithin, MatchesAsRfc5280Does) {
  struct Case {
    const char* name;
    const char* constraint;
    bool within;
  };
  for (const Case& c : std::vector<Case>{
           {"example.com", "example.com", true},
           {"www.example.com", "example.com", true},
           {"a.b.example.com", "example.com", true},
           {"WWW.EXAMPLE.com", "www.Example.COM", true},
           {"badexample.com", "example.com", false},
           {"example.com", ".example.com", false},
           {"www.example.com", ".example.com", true},
           {"example.net", "example.com", false},
           {"com", "example.com", false},
           {"anything.test", "", true},
       }) {
    EXPECT_EQ(dnsNameWithin(c.name, c.constraint), c.within) << c.name << " in " << c.constraint;
  }
}

}  // namespace
}  // namespace morvik::trust
