// Where the HTTPS client finds the certificates it trusts.
//
// The variables (an empty one counts as unset):
//   - SSL_CERT_FILE: a bundle file, read in place of the system's bundle;
//     the directory (SSL_CERT_DIR, else the system's hashed directory when
//     it is populated) is added as well;
//   - SSL_CERT_DIR: a colon-separated list of hashed directories, used in
//     place of the system's places (empty entries are passed over).
// A place a variable names must be usable: a bundle that is not a regular
// file of PEM certificates, or an entry of SSL_CERT_DIR that is not a
// directory or cannot be read, fails the load with a text that names it;
// so do directories of which none is populated (below), when SSL_CERT_FILE
// is not set.
//
// With neither variable set, the system's hashed directory and the
// system's bundle (the places of trust_places.h) are trusted together, as
// OpenSSL's default paths do on each family:
//   - the hashed directory when it holds a hashed name (eight hex digits, a
//     dot, a number) that is a regular file, links followed, holding a
//     certificate (made by update-ca-certificates / c_rehash), read lazily;
//   - the first of the bundles that is a regular file of PEM certificates.
// Nothing found in either fails the load with a text that names every place
// looked at (and why a directory could not be read): the client never runs
// with an empty store.
//
// The two give OpenSSL's verdict for its default paths (a bundle and a
// hashed directory both set): for a name the bundle holds, the bundle's
// certificates are the candidates and the directory's copies are not; for
// the others, the directory's. But a bundle is parsed whole (about 150
// certificates, some 35 ms, on every start), while the hashed directory is
// read lazily, only the issuers a chain asks for. So beside a populated
// directory the bundle is first only read and its blocks decoded, without
// parsing a certificate (the store's get_issuer below), and it is parsed
// only when the directory's answer could differ from the bundle's: the
// directory's issuer is not valid now, carries trust settings, or has its
// subject named in the bundle by another certificate than itself; the
// bundle holds TRUSTED CERTIFICATE blocks; or the directory has no issuer
// whose name the bundle holds. A chain that the directory completes with
// the bundle's own certificates, valid now, never pays for the parse, and a
// CA added to the bundle by hand is still found.
//
// On Fedora /etc/ssl/certs is often a link to /etc/pki/tls/certs, which holds the bundles but no hashed names: it is
// then passed over, as is a directory whose hashed names are all dangling
// links (what copying /etc/ssl/certs alone into an image leaves).
//
// No pass phrase is ever asked: every PEM text is read with a callback that
// refuses, so a certificate block with encryption headers fails its file
// ("an encrypted PEM block ...") instead of OpenSSL prompting on the
// terminal and reading standard input.
//
// Nothing here can block: every file is opened with O_NONBLOCK and read only
// when fstat says it is a regular file (common/regular_file.h), bundles are
// parsed from memory. OpenSSL's own directory lookup stats a hashed file and then
// opens it by name, which hangs on a FIFO; the directories are read instead
// through this file's own X509_LOOKUP, which asks for <dir>/<hash>.<n> the
// same safe way (n from 0 until a name is missing; a file that is not a
// regular file, or not PEM, is passed over) and adds what it finds to the
// store, as OpenSSL's lookup does.
#pragma once

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvik::trust {

// The system's places, in the order they are tried; root is put in front of
// each (tests lay out a system below a temporary directory).
struct TrustPlaces {
  std::vector<std::string> hashedDirs;
  std::vector<std::string> bundles;
};
TrustPlaces systemTrustPlaces(std::string_view root = {});

// SSL_CERT_FILE and SSL_CERT_DIR; empty means unset.
struct TrustVariables {
  std::string certFile;
  std::string certDir;
};
TrustVariables trustVariablesFromEnvironment();

// Fills store from variables, else from places. False with a one-line error
// when a named place cannot be used or nothing trusted was found; the store
// may then hold part of what was read and must not be used.
bool loadTrustStore(X509_STORE* store, const TrustVariables& variables, const TrustPlaces& places, std::string& error);

// The same for the client: the environment and the system's places.
bool loadTrustStore(SSL_CTX* ctx, std::string& error);

// What a hashed directory holds: a hashed name that is a regular file
// (links followed) holding a certificate, none, or a read that failed
// (error then says why: the opendir or readdir error, such as EOVERFLOW
// where a 32-bit build meets 64-bit inode numbers).
enum class HashedScan : std::uint8_t { populated, none, failed };
HashedScan scanHashedDirectory(const std::string& dir, std::string& error);
// The same on dirFd, an open descriptor of dir, which it takes over (and
// closes).
HashedScan scanHashedDirectory(int dirFd, const std::string& dir, std::string& error);

// True when scanHashedDirectory(dir) finds the directory populated.
bool hasHashedCertificates(const char* dir);

}  // namespace morvik::trust
