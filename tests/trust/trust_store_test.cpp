// Which certificates the client trusts, each case in a fresh process with
// its own environment: the CA file named by SSL_CERT_FILE, a hashed
// directory named by SSL_CERT_DIR, and the system store alone, which does
// not know the test CA; then names that must not block the fetch (FIFOs in
// SSL_CERT_FILE, in SSL_CERT_DIR's hashed names, in OPENSSL_CONF and behind
// its .include lines and provider modules) and empty variables, which count
// as unset.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/test_service.h"

namespace morvik::trust {
namespace {

using test::TempDir;
using test::TestService;

// Runs fetch_once url with the environment env (plus PATH); returns stdout.
// Standard input holds a line that nothing may read (a pass phrase prompt
// would), and nothing may go to standard error.
std::string fetchInChild(const std::string& url, std::vector<std::string> env) {
  env.push_back(std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
  test::RunOptions options;
  options.args = {url};
  options.env = std::move(env);
  options.input = "pass phrase\n";
  options.hangGuardSeconds = 15;
  const test::RunResult run = test::runProgram(MORVIK_FETCH_ONCE, options);
  EXPECT_EQ(run.spawnError, "");
  EXPECT_FALSE(run.hung);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.unreadInput, "pass phrase\n");
  EXPECT_TRUE(run.exited && run.status == 0) << "status " << run.status << ", signal " << run.signal;
  return run.out;
}

class TrustedCertificates : public ::testing::Test {
 protected:
  TempDir dir_;
  TestService service_{
      {"/=file:" +
       dir_.write("ok.raw", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 10\r\n\r\n192.0.2.7\n")}};
  const std::string ca_ = test::certsDir() + "/ca.pem";
};

TEST_F(TrustedCertificates, CertFileVariableIsHonoured) {
  EXPECT_EQ(fetchInChild(service_.url("/"), {"SSL_CERT_FILE=" + ca_}), "192.0.2.7\n");
}

// Puts the test CA into dir under its hashed name with suffix (".0").
void hashCa(const std::string& ca, const std::string& dir, const std::string& suffix) {
  const std::string command = "cp '" + ca + "' '" + dir + "/'$(openssl x509 -hash -noout -in '" + ca + "')" + suffix;
  test::RunOptions copy;
  copy.args = {"-c", command};
  copy.env = test::currentEnv();
  const test::RunResult copied = test::runProgram("/bin/sh", copy);
  ASSERT_TRUE(copied.exited && copied.status == 0) << copied.err;
}

TEST_F(TrustedCertificates, CertDirVariableIsHonoured) {
  TempDir hashed;
  hashCa(ca_, hashed.path(), ".0");
  EXPECT_EQ(fetchInChild(service_.url("/"), {"SSL_CERT_DIR=" + hashed.path()}), "192.0.2.7\n");
}

TEST_F(TrustedCertificates, SystemStoreDoesNotTrustTheTestCa) {
  EXPECT_EQ(fetchInChild(service_.url("/"), {}),
            "ERR: tls: failed to verify certificate: unable to get local issuer certificate\n");
}

const char kBody[] = "192.0.2.7\n";
const char kUntrusted[] = "ERR: tls: failed to verify certificate: unable to get local issuer certificate\n";

struct EnvCase {
  const char* name;
  // The environment; @CA stands for the test CA, @D for the case's own
  // directory, which holds fifo (a FIFO), hashed/ (the test CA's hashed
  // name as a FIFO: .0), hashed-past/ (.0 a FIFO, .1 the CA), enc.pem (the
  // CA with encryption headers), hashed-enc/ (.0 enc.pem, .1 the CA), conf.d/
  // (a.cnf a FIFO) and OpenSSL configurations that name a FIFO:
  // include-fifo.cnf, include-folder.cnf (conf.d), includedir.cnf and
  // provider.cnf (a provider's module).
  std::vector<std::string> env;
  std::string out;  // with @D for the directory
};

void PrintTo(const EnvCase& c, std::ostream* os) { *os << c.name; }

const std::vector<EnvCase>& envCases() {
  static const std::vector<EnvCase> all{
      {"CertFileFifo", {"SSL_CERT_FILE=@D/fifo"}, "ERR: tls: cannot load SSL_CERT_FILE @D/fifo: not a regular file\n"},
      {"CertDirHashedFifo",
       {"SSL_CERT_DIR=@D/hashed"},
       "ERR: tls: no trusted certificates found in SSL_CERT_DIR @D/hashed\n"},
      {"CertFileEncrypted",
       {"SSL_CERT_FILE=@D/enc.pem"},
       "ERR: tls: cannot load SSL_CERT_FILE @D/enc.pem: an encrypted PEM block (no pass phrase is asked for)\n"},
      {"CertDirHashedPastAnEncryptedBlock", {"SSL_CERT_DIR=@D/hashed-enc"}, kBody},
      {"CertDirHashedPastAFifo", {"SSL_CERT_DIR=@D/hashed-past"}, kBody},
      {"OpenSslConfFifo", {"OPENSSL_CONF=@D/fifo", "SSL_CERT_FILE=@CA"}, kBody},
      {"OpenSslConfDirectory", {"OPENSSL_CONF=@D", "SSL_CERT_FILE=@CA"}, kBody},
      {"OpenSslConfIncludesAFifo", {"OPENSSL_CONF=@D/include-fifo.cnf", "SSL_CERT_FILE=@CA"}, kBody},
      {"OpenSslConfIncludesAFolderWithAFifo", {"OPENSSL_CONF=@D/include-folder.cnf", "SSL_CERT_FILE=@CA"}, kBody},
      {"OpenSslConfIncludesAFifoByIncludedir", {"OPENSSL_CONF=@D/includedir.cnf", "SSL_CERT_FILE=@CA"}, kBody},
      {"OpenSslConfProviderModuleFifo", {"OPENSSL_CONF=@D/provider.cnf", "SSL_CERT_FILE=@CA"}, kBody},
      {"EmptyCertDirKeepsTheSystemStore", {"SSL_CERT_DIR="}, kUntrusted},
      {"EmptyCertFile", {"SSL_CERT_FILE=", "SSL_CERT_DIR=@D/hashed-past"}, kBody},
      {"EmptyOpenSslConf", {"OPENSSL_CONF=", "SSL_CERT_FILE=@CA"}, kBody},
  };
  return all;
}

std::string filledIn(std::string text, const std::string& dir, const std::string& ca) {
  for (std::size_t at; (at = text.find("@D")) != std::string::npos;) text.replace(at, 2, dir);
  for (std::size_t at; (at = text.find("@CA")) != std::string::npos;) text.replace(at, 3, ca);
  return text;
}

class TrustEnvironment : public TrustedCertificates, public ::testing::WithParamInterface<EnvCase> {};

TEST_P(TrustEnvironment, NeitherBlocksNorTrustsWhatItShouldNot) {
  const EnvCase& c = GetParam();
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  dir.write("hashed/.keep", "");
  dir.write("hashed-past/.keep", "");
  dir.write("conf.d/.keep", "");
  ASSERT_EQ(::mkfifo((dir / "conf.d/a.cnf").c_str(), 0644), 0);
  dir.write("include-fifo.cnf", "a = 1\n.include " + (dir / "fifo") + "\n");
  dir.write("include-folder.cnf", ".include = " + (dir / "conf.d") + "\n");
  dir.write("includedir.cnf", ".pragma includedir:" + dir.path() + "\n.include fifo\n");
  dir.write("provider.cnf",
            "openssl_conf = init\n[init]\nproviders = prov\n[prov]\nmine = mine_sect\n"
            "[mine_sect]\nmodule = " +
                (dir / "fifo") + "\nactivate = 1\n");
  hashCa(ca_, dir / "hashed-past", ".1");
  dir.write("hashed-enc/.keep", "");
  hashCa(ca_, dir / "hashed-enc", ".1");
  std::string pem = test::readFile(ca_);
  pem.insert(pem.find('\n') + 1, "Proc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00112233445566778899AABBCCDDEEFF\n\n");
  dir.write("enc.pem", pem);
  test::RunOptions names;
  names.args = {"-c", "h=$(openssl x509 -hash -noout -in '" + ca_ + "') && mkfifo '" + (dir / "hashed") + "/'$h.0 '" +
                          (dir / "hashed-past") + "/'$h.0 && cp '" + (dir / "enc.pem") + "' '" + (dir / "hashed-enc") +
                          "/'$h.0"};
  names.env = test::currentEnv();
  const test::RunResult made = test::runProgram("/bin/sh", names);
  ASSERT_TRUE(made.exited && made.status == 0) << made.err;
  std::vector<std::string> env;
  for (const std::string& entry : c.env) env.push_back(filledIn(entry, dir.path(), ca_));
  EXPECT_EQ(fetchInChild(service_.url("/"), env), filledIn(c.out, dir.path(), ca_));
}

INSTANTIATE_TEST_SUITE_P(Cases, TrustEnvironment, ::testing::ValuesIn(envCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morvik::trust
