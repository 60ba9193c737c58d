// The check for a hashed certificate directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir.h"
#include "support/test_service.h"
#include "trust/trust_store.h"

namespace morvik::trust {
namespace {

TEST(HashedCertificates, AreRecognisedByNameAndContent) {
  const std::string ca = test::readFile(test::certsDir() + "/ca.pem");
  test::TempDir none;
  test::TempDir bundleOnly;
  bundleOnly.write("ca-certificates.crt", ca);
  bundleOnly.write("ABCDEF01.0", ca);  // hashes are lower-case hex
  bundleOnly.write("abcdef01.0x", ca);
  bundleOnly.write("abcdef0.0", ca);
  test::TempDir hashed;
  hashed.write("ca.pem", "");
  hashed.write("3bde41ac.12", ca);
  test::TempDir notCertificates;  // hashed names, none a regular file holding a certificate
  notCertificates.write("3bde41ac.0", "");
  notCertificates.write("3bde41ac.1", "not PEM\n");
  notCertificates.write("3bde41ac.2/ca.pem", ca);
  ASSERT_EQ(::symlink("/nonexistent/ca.pem", (notCertificates / "3bde41ac.3").c_str()), 0);
  ASSERT_EQ(::mkfifo((notCertificates / "3bde41ac.4").c_str(), 0644), 0);
  test::TempDir linked;
  linked.write("target/ca.pem", ca);
  ASSERT_EQ(::symlink("target/ca.pem", (linked / "3bde41ac.0").c_str()), 0);

  EXPECT_FALSE(hasHashedCertificates(none.path().c_str()));
  EXPECT_FALSE(hasHashedCertificates(bundleOnly.path().c_str()));
  EXPECT_TRUE(hasHashedCertificates(hashed.path().c_str()));
  EXPECT_FALSE(hasHashedCertificates(notCertificates.path().c_str()));
  EXPECT_TRUE(hasHashedCertificates(linked.path().c_str()));
  EXPECT_FALSE(hasHashedCertificates((none.path() + "/missing").c_str()));
}

// A directory whose entries cannot be read says so (on a 32-bit build
// without 64-bit file offsets readdir fails with EOVERFLOW on large
// filesystems); here readdir fails on a descriptor opened for its path only.
TEST(HashedCertificates, AFailedReadSaysSo) {
  test::TempDir hashed;
  hashed.write("3bde41ac.0", test::readFile(test::certsDir() + "/ca.pem"));
  const int fd = ::open(hashed.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::string error;
  EXPECT_EQ(scanHashedDirectory(fd, hashed.path(), error), HashedScan::failed);
  EXPECT_EQ(error, "cannot read the directory: bad file descriptor");
  EXPECT_EQ(scanHashedDirectory(hashed.path(), error), HashedScan::populated);
}

}  // namespace
}  // namespace morvik::trust
