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
// directory, fails the load with a text that names it.
//
// With neither variable set, the system's places are tried in this fixed
// order and the first that holds certificates is used alone:
//   1. /etc/ssl/certs when it holds hashed names (Debian, Ubuntu, Arch,
//      Alpine: update-ca-certificates / c_rehash), read lazily;
//   2. /etc/ssl/certs/ca-certificates.crt (Debian, Ubuntu, Arch, Alpine);
//   3. /etc/pki/tls/certs/ca-bundle.crt (Fedora, RHEL);
//   4. /etc/ssl/ca-bundle.pem (openSUSE);
//   5. /etc/ssl/cert.pem (Alpine).
// Nothing found there fails the load with a text that names every place
// looked at: the client never runs with an empty store.
//
// Why the directory first: a bundle is parsed whole (about 150 certificates,
// some 35 ms, on every start), while the hashed directory is read lazily,
// only the issuers a chain asks for. A populated directory is made from the
// same certificates as the bundle beside it, so it verifies the same chains
// on its own. On Fedora /etc/ssl/certs is often a link to /etc/pki/tls/certs,
// which holds the bundles but no hashed names: it is then passed over.
//
// Nothing here can block: every file is opened with O_NONBLOCK and read only
// when fstat says it is a regular file (regular_file.h), bundles are parsed
// from memory. OpenSSL's own directory lookup stats a hashed file and then
// opens it by name, which hangs on a FIFO; the directories are read instead
// through this file's own X509_LOOKUP, which asks for <dir>/<hash>.<n> the
// same safe way (n from 0 until a name is missing; a file that is not a
// regular file, or not PEM, is passed over) and adds what it finds to the
// store, as OpenSSL's lookup does.
#pragma once

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <string>
#include <string_view>
#include <vector>

namespace morvik::tls {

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
bool loadTrustStore(X509_STORE* store, const TrustVariables& variables, const TrustPlaces& places,
                    std::string& error);

// The same for the client: the environment and the system's places.
bool loadTrustStore(SSL_CTX* ctx, std::string& error);

// True when dir holds at least one entry named like a hashed certificate
// link (eight hex digits, a dot, a decimal digit).
bool hasHashedCertificates(const char* dir);

}  // namespace morvik::tls
