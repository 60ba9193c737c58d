// The system's OpenSSL configuration narrows the client's TLS settings and
// never widens them: each case is one fetch in a process of its own with
// OPENSSL_CONF naming a configuration whose system_default section sets
// protocol versions, ciphers, groups, options or the certificate check,
// against the local service (limited to TLS 1.2 where the case says so).
// Then the narrowing itself, on a context the test sets up as a
// configuration would.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/test_service.h"
#include "tls/tls_settings.h"

namespace morvik::tls {
namespace {

using test::TempDir;
using test::TestService;

const char kBody[] = "192.0.2.7\n";

// fetch_once url in a child with OPENSSL_CONF=conf and the test CA trusted.
std::string fetchWith(const std::string& url, const std::string& conf) {
  test::RunOptions options;
  options.args = {url};
  options.env = {"SSL_CERT_FILE=" + test::certsDir() + "/ca.pem",
                 std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")};
  if (!conf.empty()) options.env.push_back("OPENSSL_CONF=" + conf);
  options.hangGuardSeconds = 15;
  const test::RunResult run = test::runProgram(MORVIK_FETCH_ONCE, options);
  EXPECT_EQ(run.spawnError, "");
  EXPECT_FALSE(run.hung);
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(run.exited && run.status == 0) << "status " << run.status << ", signal " << run.signal;
  return run.out;
}

std::string systemDefault(const std::string& commands) {
  return "openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\nsystem_default = sys\n[sys]\n" + commands;
}

struct NarrowCase {
  const char* name;
  const char* commands;              // of the system_default section
  std::vector<std::string> service;  // the service's options
  const char* leaf;
  std::string out;  // the fetch's text
};

void PrintTo(const NarrowCase& c, std::ostream* os) { *os << c.name; }

const std::vector<NarrowCase>& narrowCases() {
  static const std::vector<NarrowCase> all{
      // Narrowing applies.
      {"MinimumTls13AgainstTls12",
       "MinProtocol = TLSv1.3\n",
       {"--tls-max", "1.2"},
       "localhost",
       "ERR: tls: handshake: tlsv1 alert protocol version\n"},
      {"MinimumTls13AgainstTls13", "MinProtocol = TLSv1.3\n", {}, "localhost", kBody},
      {"PrefixedMinimumAgainstTls12",
       "TLS.MinProtocol = TLSv1.3\n",
       {"--tls-max", "1.2"},
       "localhost",
       "ERR: tls: handshake: tlsv1 alert protocol version\n"},
      {"MaximumTls12", "MaxProtocol = TLSv1.2\n", {}, "localhost", kBody},
      {"MaximumBelowTheClientsOwn",
       "MaxProtocol = TLSv1.1\n",
       {},
       "localhost",
       "ERR: tls: handshake: no protocols available\n"},
      {"CiphersTheServiceLacks",
       "CipherString = ECDHE-RSA-AES256-GCM-SHA384\n",
       {"--tls-max", "1.2"},
       "localhost",
       "ERR: tls: handshake: sslv3 alert handshake failure\n"},
      {"CiphersTheServiceHas",
       "CipherString = ECDHE-ECDSA-AES256-GCM-SHA384\n",
       {"--tls-max", "1.2"},
       "localhost",
       kBody},
      {"NoTls13Suites", "Ciphersuites =\n", {"--tls-max", "1.2"}, "localhost", kBody},
      {"GroupsTheClientHas", "Groups = P-384\n", {}, "localhost", kBody},
      // Widening does not.
      {"MinimumTls1",
       "MinProtocol = TLSv1\nCipherString = ALL:eNULL:aNULL:@SECLEVEL=0\n",
       {"--tls-max", "1.2"},
       "localhost",
       kBody},
      // No TLS 1.2 cipher of the client's own is left, so no TLS 1.2.
      {"OnlyCiphersOutsideTheClientsOwn",
       "CipherString = aNULL:eNULL\n",
       {"--tls-max", "1.2"},
       "localhost",
       "ERR: tls: handshake: tlsv1 alert protocol version\n"},
      // No group of the client's own is left, so no version either.
      {"OnlyGroupsOutsideTheClientsOwn",
       "Groups = brainpoolP256r1\n",
       {},
       "localhost",
       "ERR: tls: handshake: no protocols available\n"},
      {"GroupsOutsideTheClientsOwnLeftOut",
       "Groups = brainpoolP256r1:P-256\nMaxProtocol = TLSv1.2\n",
       {"--tls-max", "1.2"},
       "localhost",
       kBody},
      {"VerificationOff",
       "VerifyMode = None\nMinProtocol = TLSv1\nOptions = UnsafeLegacyRenegotiation\n",
       {},
       "self-signed",
       "ERR: tls: failed to verify certificate: self-signed certificate\n"},
  };
  return all;
}

class SystemConfiguration : public ::testing::TestWithParam<NarrowCase> {};

TEST_P(SystemConfiguration, NarrowsNeverWidens) {
  const NarrowCase& c = GetParam();
  TempDir dir;
  TestService service({"/=file:" + dir.write("ok.raw",
                                             "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
                                             "Content-Length: 10\r\n\r\n192.0.2.7\n")},
                      c.leaf, c.service);
  ASSERT_EQ(service.error(), "");
  const std::string conf = dir.write("openssl.cnf", systemDefault(c.commands));
  // OpenSSL 3.2 renamed the alerts' reason texts: "sslv3 alert ..." became
  // "ssl/tls alert ...". The cases are written in the older form.
  std::string out = fetchWith(service.url("/"), conf);
  if (const std::size_t at = out.find("ssl/tls alert "); at != std::string::npos) out.replace(at, 7, "sslv3");
  EXPECT_EQ(out, c.out);
}

INSTANTIATE_TEST_SUITE_P(Cases, SystemConfiguration, ::testing::ValuesIn(narrowCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Configurations that OpenSSL reads in a way a second reader could miss:
// the tool applies them as OpenSSL reads them, against a service limited to
// TLS 1.2, where the configuration asks for TLS 1.3 at least; and where
// OpenSSL would wait on a FIFO, the run goes on without the configuration.
// "FIFO" and "DIR" in a file's text stand for the FIFO and the case's folder.
struct ReadCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // the first: OPENSSL_CONF
  std::vector<std::string> folders;                        // made empty
  std::string out;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

const char kRefused[] = "ERR: tls: handshake: tlsv1 alert protocol version\n";
const std::string kBom = "\xEF\xBB\xBF";
const std::string kTls13 = systemDefault("MinProtocol = TLSv1.3\n");

const std::vector<ReadCase>& readCases() {
  static const std::vector<ReadCase> all{
      {"ByteOrderMarkThenIncludeOfAFifo", {{"top.cnf", kBom + ".include FIFO\n" + kTls13}}, {}, kBody},
      {"PieceEndingInCrThenIncludeOfAFifo",
       {{"top.cnf", "#" + std::string(508, 'a') + "\r.include FIFO\n" + kTls13}},
       {},
       kBody},
      {"ByteOrderMarkThenIncludedir",
       {{"top.cnf", kBom + ".pragma includedir:DIR/d\n.include inc.cnf\n"}, {"d/inc.cnf", kTls13}},
       {},
       kRefused},
      {"FolderInsideAnIncludedFolderIsLeftOut",
       {{"top.cnf", ".include DIR/conf.d\n"}, {"conf.d/a.cnf", kTls13}, {"conf.d/sub.cnf/b.cnf", "x = 1\n"}},
       {},
       kRefused},
      {"EmptyFolderInsideAnIncludedFolderIsLeftOut",
       {{"top.cnf", ".include DIR/conf.d\n"}, {"conf.d/a.cnf", kTls13}},
       {"conf.d/sub.cnf"},
       kRefused},
  };
  return all;
}

class ReadAsOpenSsl : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadAsOpenSsl, AppliedOrPassedOverWithoutWaiting) {
  const ReadCase& c = GetParam();
  TempDir dir;
  TestService service({"/=file:" + dir.write("ok.raw",
                                             "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
                                             "Content-Length: 10\r\n\r\n192.0.2.7\n")},
                      "localhost", {"--tls-max", "1.2"});
  ASSERT_EQ(service.error(), "");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  const auto expand = [&](std::string text) {
    for (std::size_t at; (at = text.find("FIFO")) != std::string::npos;) text.replace(at, 4, dir / "fifo");
    for (std::size_t at; (at = text.find("DIR")) != std::string::npos;) text.replace(at, 3, dir.path());
    return text;
  };
  for (const auto& [name, text] : c.files) dir.write(name, expand(text));
  for (const std::string& folder : c.folders) ASSERT_EQ(::mkdir((dir / folder).c_str(), 0755), 0);
  EXPECT_EQ(fetchWith(service.url("/"), dir / c.files.front().first), c.out);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadAsOpenSsl, ::testing::ValuesIn(readCases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct CtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};

// A context as a configuration that tries to widen everything leaves it.
TEST(Narrowing, TakesBackWhatAConfigurationWidened) {
  OwnTlsSettings own;
  std::string error;
  ASSERT_TRUE(takeOwnTlsSettings(own, error)) << error;
  ASSERT_FALSE(own.ciphers.empty());
  ASSERT_FALSE(own.suites.empty());
  std::unique_ptr<SSL_CTX, CtxFree> ctx(SSL_CTX_new(TLS_client_method()));
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(SSL_CTX_set_min_proto_version(ctx.get(), TLS1_VERSION), 1);
  ASSERT_EQ(SSL_CTX_set_cipher_list(ctx.get(), ("aNULL:" + own.ciphers.front() + ":eNULL:@SECLEVEL=0").c_str()), 1);
  ASSERT_EQ(SSL_CTX_set_ciphersuites(ctx.get(), "TLS_AES_128_CCM_8_SHA256:TLS_AES_128_GCM_SHA256"), 1);
  SSL_CTX_set_options(ctx.get(), SSL_OP_ALLOW_UNSAFE_LEGACY_RENEGOTIATION | SSL_OP_LEGACY_SERVER_CONNECT |
                                     SSL_OP_NO_ENCRYPT_THEN_MAC | SSL_OP_NO_EXTENDED_MASTER_SECRET);
  SSL_CTX_clear_options(ctx.get(), SSL_OP_NO_COMPRESSION);

  narrowToOwnSettings(ctx.get(), own);
  EXPECT_EQ(SSL_CTX_get_min_proto_version(ctx.get()), TLS1_2_VERSION);
  EXPECT_EQ(SSL_CTX_get_max_proto_version(ctx.get()), TLS1_3_VERSION);
  EXPECT_EQ(SSL_CTX_get_security_level(ctx.get()), own.securityLevel);
  std::vector<std::string> ciphers;
  const STACK_OF(SSL_CIPHER)* list = SSL_CTX_get_ciphers(ctx.get());
  for (int i = 0; i < sk_SSL_CIPHER_num(list); ++i)
    ciphers.emplace_back(SSL_CIPHER_get_name(sk_SSL_CIPHER_value(list, i)));
  EXPECT_EQ(ciphers, (std::vector<std::string>{"TLS_AES_128_GCM_SHA256", own.ciphers.front()}));
  EXPECT_EQ(SSL_CTX_get_options(ctx.get()) &
                (SSL_OP_ALLOW_UNSAFE_LEGACY_RENEGOTIATION | SSL_OP_LEGACY_SERVER_CONNECT | SSL_OP_NO_ENCRYPT_THEN_MAC |
                 SSL_OP_NO_EXTENDED_MASTER_SECRET | SSL_OP_NO_COMPRESSION),
            own.options & (SSL_OP_ALLOW_UNSAFE_LEGACY_RENEGOTIATION | SSL_OP_LEGACY_SERVER_CONNECT |
                           SSL_OP_NO_ENCRYPT_THEN_MAC | SSL_OP_NO_EXTENDED_MASTER_SECRET | SSL_OP_NO_COMPRESSION));
}

TEST(Narrowing, KeepsWhatAConfigurationNarrowed) {
  OwnTlsSettings own;
  std::string error;
  ASSERT_TRUE(takeOwnTlsSettings(own, error)) << error;
  std::unique_ptr<SSL_CTX, CtxFree> ctx(SSL_CTX_new(TLS_client_method()));
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(SSL_CTX_set_min_proto_version(ctx.get(), TLS1_3_VERSION), 1);
  SSL_CTX_set_security_level(ctx.get(), own.securityLevel + 1);
  narrowToOwnSettings(ctx.get(), own);
  EXPECT_EQ(SSL_CTX_get_min_proto_version(ctx.get()), TLS1_3_VERSION);
  EXPECT_EQ(SSL_CTX_get_max_proto_version(ctx.get()), TLS1_3_VERSION);
  EXPECT_EQ(SSL_CTX_get_security_level(ctx.get()), own.securityLevel + 1);
}

TEST(Narrowing, GroupsOutsideTheClientsOwnAreLeftOut) {
  OwnTlsSettings own;
  std::string error;
  ASSERT_TRUE(takeOwnTlsSettings(own, error)) << error;
  std::unique_ptr<SSL_CTX, CtxFree> ctx(SSL_CTX_new(TLS_client_method()));
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(SSL_CTX_set1_groups_list(ctx.get(), "brainpoolP256r1:P-384:X25519"), 1);
  EXPECT_EQ(offeredGroups(ctx.get()), (std::vector<int>{26, 24, 29}));
  narrowToOwnSettings(ctx.get(), own);
  EXPECT_EQ(offeredGroups(ctx.get()), (std::vector<int>{24, 29}));

  ASSERT_EQ(SSL_CTX_set1_groups_list(ctx.get(), "P-384:X25519"), 1);
  narrowToOwnSettings(ctx.get(), own);
  EXPECT_EQ(offeredGroups(ctx.get()), (std::vector<int>{24, 29}));
  EXPECT_EQ(SSL_CTX_get_min_proto_version(ctx.get()), TLS1_2_VERSION);
}

}  // namespace
}  // namespace morvik::tls
